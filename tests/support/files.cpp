/*
 * Reads and writes whole files in binary mode, so that bytes pass unchanged, and reports no
 * failure to the caller.
 */
#include "files.h"

#include <fstream>
#include <iterator>
#include <system_error>

namespace kavro::test {

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& file, std::string_view bytes) {
  if (file.has_parent_path()) {
    std::error_code ec;
    // The error is dropped; without the folder the stream below does not open and nothing is
    // written.
    std::filesystem::create_directories(file.parent_path(), ec);
  }
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace kavro::test
