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

// A character device node 1:5 (the zero device) of the test's own at `path`, for the tests that
// put a device where the program reads and writes a state file: a write that wrongly replaced it
// replaces only that node, never the machine's /dev/zero. Made with mknod and checked with lstat;
// false when none could be made (without the right to make device nodes, that is without root).
bool make_zero_device(const std::filesystem::path& path);
// Whether this process may make device nodes at all; the rows that need one are left out without.
bool can_make_devices();

}  // namespace kavro::test
