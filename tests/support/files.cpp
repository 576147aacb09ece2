#include "files.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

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
    std::filesystem::create_directories(file.parent_path(), ec);
  }
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

ZeroDevice make_zero_device(const std::filesystem::path& path) {
  const dev_t zero = makedev(1, 5);
  if (::mknod(path.c_str(), S_IFCHR | 0666, zero) == 0) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == zero)
      return ZeroDevice::kNode;
    ::unlink(path.c_str());
    return ZeroDevice::kNothing;
  }
  // No right to make device nodes. A link to the machine's device is only safe where nothing this
  // process runs could put a file in its place.
  if (::access("/dev", W_OK) == 0) return ZeroDevice::kNothing;
  std::error_code ec;
  std::filesystem::create_symlink("/dev/zero", path, ec);
  return ec ? ZeroDevice::kNothing : ZeroDevice::kLinkToSystem;
}

}  // namespace kavro::test
