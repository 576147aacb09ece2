#pragma once
// Whole files as bytes, for tests that write their inputs and read back what was written; and a
// device of the test's own for the tests that hand the program one where a state file belongs.
#include <filesystem>
#include <string>
#include <string_view>

namespace kavro::test {

// The whole content of a file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& file);
// Creates or replaces `file` with exactly `bytes`, making its missing parent folders first.
void write_file(const std::filesystem::path& file, std::string_view bytes);

// What make_zero_device put at its path.
enum class ZeroDevice {
  kNode,          // a character device node 1:5 (the zero device) of the test's own
  kLinkToSystem,  // a symbolic link to /dev/zero: only where this process cannot replace /dev/zero
  kNothing,       // neither is safe here (device nodes refused, yet /dev writable): nothing made
};

// A character device that reads as zeros at `path`, for the tests that put a device where the
// program reads and writes a state file. A write that wrongly replaced it replaces only the
// test's own node, never the machine's /dev/zero: as root a node 1:5 is made with mknod (and
// checked with stat); where that is refused and /dev cannot be written either, a link to
// /dev/zero is just as harmless and is made instead.
ZeroDevice make_zero_device(const std::filesystem::path& path);

}  // namespace kavro::test
