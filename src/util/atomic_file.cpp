/*
 * Writes go to a sibling of the resolved target, and the rename is the last step, so whatever
 * fails earlier leaves the target alone. The mode is settled before the temporary file is created,
 * copied from an existing target or taken from new_file_mode(). Failed system calls leave as
 * std::system_error through fail(). The flush runs through one process-wide atomic hook pointer,
 * which may be swapped while other threads write.
 */
#include "util/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace kavro {

namespace {

std::atomic<SyncHook> g_sync_hook{nullptr};

[[noreturn]] void fail(int err, const std::string& what) {
  throw std::system_error(err, std::generic_category(), what);
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// The field is octal text, so "0022" parses to 18, which is 022. A missing file, field or number
// falls back to 022.
mode_t read_umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) {
      try {
        return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8) & 0777);
      } catch (const std::exception&) {
        break;
      }
    }
  }
  return 022;
}

// The file a write to `path` should replace: the end of its chain of links (a dangling link's
// target included), at most 40 links deep like the kernel.
fs::path resolve_links(const fs::path& path) {
  fs::path p = path;
  for (int depth = 0; depth < 40; ++depth) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(p, ec))) return p;
    fs::path target = fs::read_symlink(p, ec);
    if (ec) return p;
    // A relative link target counts from the link's own folder: /a/link pointing to b gives /a/b.
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  fail(ELOOP, quoted(path));
}

void write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno, "gagal menulis file");
    }
    done += static_cast<std::size_t>(n);
  }
  // fsync reports EINVAL for descriptors that cannot be synced; that alone is tolerated.
  if (sync_to_disk(fd) != 0 && errno != EINVAL) fail(errno, "gagal menulis file");
}

}  // namespace

int sync_to_disk(int fd) {
  const SyncHook hook = g_sync_hook.load();
  return hook ? hook(fd) : ::fsync(fd);
}

SyncHook set_sync_hook(SyncHook hook) { return g_sync_hook.exchange(hook); }

mode_t new_file_mode() {
  // Computed once, on the first call; umask 022 gives 0644.
  static const mode_t mode = static_cast<mode_t>(0666 & ~read_umask());
  return mode;
}

void write_file_atomically(const fs::path& path, std::string_view bytes) {
  const fs::path target = resolve_links(path);
  fs::path dir = target.parent_path();
  // A bare file name has an empty parent. The temporary file must share the target's folder
  // because rename cannot cross file systems.
  if (dir.empty()) dir = ".";

  mode_t mode = new_file_mode();
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) fail(EISDIR, quoted(path));
    mode = static_cast<mode_t>(st.st_mode & 07777);
  }

  const std::string tmpl = (dir / ("." + target.filename().string() + ".kavro-XXXXXX")).string();
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  // mkostemp fills in the X's in place, hence the writable, null-terminated buffer.
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) fail(errno, quoted(path));
  const std::string tmp(name.data());
  bool open = true;
  try {
    // mkostemp creates the file as 0600, and fchmod ignores the umask, so the exact mode is in
    // place before the file becomes visible under its final name.
    if (::fchmod(fd, mode) != 0) fail(errno, quoted(path));
    write_all(fd, bytes);
    // Cleared before close, since Linux releases the descriptor even when close fails; a second
    // close in the handler could hit a number another thread has just been given.
    open = false;
    if (::close(fd) != 0) fail(errno, "gagal menulis file");
    if (::rename(tmp.c_str(), target.c_str()) != 0) fail(errno, quoted(path));
  } catch (...) {
    if (open) ::close(fd);
    ::unlink(tmp.c_str());
    throw;
  }
}

}  // namespace kavro
