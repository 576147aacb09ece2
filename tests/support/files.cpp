/*
 * Reads and writes whole files through binary streams, and finds out whether device nodes can be
 * made by making one in a throwaway folder, once per process.
 */
#include "files.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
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
    // An error here is dropped: the stream below then fails to open and the write does nothing,
    // without telling the caller.
    std::filesystem::create_directories(file.parent_path(), ec);
  }
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool make_zero_device(const std::filesystem::path& path) {
  const dev_t zero = makedev(1, 5);
  // mknod fails when the path already exists, so the unlink below only ever meets a node made
  // here.
  if (::mknod(path.c_str(), S_IFCHR | 0666, zero) != 0) return false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == zero) return true;
  ::unlink(path.c_str());
  return false;
}

bool can_make_devices() {
  static const bool can = [] {
    std::string folder = (std::filesystem::temp_directory_path() / "kavro-device-XXXXXX").string();
    // mkdtemp replaces the X's in place, so `folder` holds the real name afterwards.
    if (!::mkdtemp(folder.data())) return false;
    const bool made = make_zero_device(std::filesystem::path(folder) / "zero");
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return made;
  }();
  return can;
}

}  // namespace kavro::test
