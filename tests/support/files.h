#pragma once
// Whole files as bytes, for tests that write their inputs and read back what was written.
#include <filesystem>
#include <string>
#include <string_view>

namespace kavro::test {

// The whole content of a file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& file);
// Creates or replaces `file` with exactly `bytes`, making its missing parent folders first.
void write_file(const std::filesystem::path& file, std::string_view bytes);

}  // namespace kavro::test
