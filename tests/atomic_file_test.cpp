// Replacing files: links, permission bits, failures that must leave everything as it was.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>

#include "core_fixtures.h"
#include "util/atomic_file.h"

using namespace kavro;
using namespace kavro::testing;
namespace fs = std::filesystem;

namespace {

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// The process umask as the kernel reports it (reading it with umask() would change it for a moment).
mode_t status_umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  ADD_FAILURE() << "no Umask line in /proc/self/status";
  return 022;
}

// Nothing but the named entries is left in the folder (no temporary file).
void expect_only(const fs::path& dir, const std::set<std::string>& names) {
  std::set<std::string> seen;
  for (const auto& e : fs::directory_iterator(dir)) seen.insert(e.path().filename().string());
  EXPECT_EQ(seen, names);
}

TEST(AtomicFile, NewFileGetsUmaskedModeAndExactBytes) {
  TempDir dir;
  const fs::path f = dir.path() / "out.bin";
  write_file_atomically(f, std::string("a\0b", 3));
  EXPECT_EQ(read_file(f.string()), std::string("a\0b", 3));
  const mode_t mask = status_umask();
  EXPECT_EQ(mode_of(f), 0666 & ~mask);
  EXPECT_EQ(new_file_mode(), 0666 & ~mask);
  expect_only(dir.path(), {"out.bin"});
}

TEST(AtomicFile, ExistingFileKeepsItsPermissionBits) {
  TempDir dir;
  const fs::path f = dir.path() / "secret.txt";
  write_file(f.string(), "old");
  ::chmod(f.c_str(), 0600);
  write_file_atomically(f, "new");
  EXPECT_EQ(read_file(f.string()), "new");
  EXPECT_EQ(mode_of(f), 0600u);
}

TEST(AtomicFile, LinkIsFollowedAndStays) {
  TempDir dir;
  fs::create_directory(dir.path() / "real");
  const fs::path target = dir.path() / "real" / "t.jpg";
  write_file(target.string(), "old");
  ::chmod(target.c_str(), 0640);
  const fs::path link = dir.path() / "link.jpg";
  fs::create_symlink("real/t.jpg", link);  // relative to the link's folder
  write_file_atomically(link, "new");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  EXPECT_EQ(read_file(target.string()), "new");
  EXPECT_EQ(mode_of(target), 0640u);
  expect_only(dir.path() / "real", {"t.jpg"});

  // A dangling link gets its target created.
  const fs::path dangling = dir.path() / "dangling";
  fs::create_symlink(dir.path() / "real" / "fresh.png", dangling);
  write_file_atomically(dangling, "x");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dangling)));
  EXPECT_EQ(read_file((dir.path() / "real" / "fresh.png").string()), "x");
}

TEST(AtomicFile, FailuresLeaveNothingBehind) {
  TempDir dir;
  // Missing folder.
  EXPECT_THROW(write_file_atomically(dir.path() / "nope" / "f", "x"), std::system_error);
  // A folder in the way.
  fs::create_directory(dir.path() / "d");
  EXPECT_THROW(write_file_atomically(dir.path() / "d", "x"), std::system_error);
  // A loop of links.
  fs::create_symlink("b", dir.path() / "a");
  fs::create_symlink("a", dir.path() / "b");
  EXPECT_THROW(write_file_atomically(dir.path() / "a", "x"), std::system_error);
  expect_only(dir.path(), {"d", "a", "b"});
  // Read-only folder (root ignores the bits, so only checked when they apply).
  if (::geteuid() != 0) {
    fs::create_directory(dir.path() / "ro");
    write_file((dir.path() / "ro" / "f").string(), "old");
    ::chmod((dir.path() / "ro").c_str(), 0555);
    EXPECT_THROW(write_file_atomically(dir.path() / "ro" / "f", "new"), std::system_error);
    EXPECT_EQ(read_file((dir.path() / "ro" / "f").string()), "old");
    ::chmod((dir.path() / "ro").c_str(), 0755);
  }
}

// A write that fails after the temporary file exists (the disk full, here the file size limit of
// a child process, whose SIGXFSZ is ignored so the write returns EFBIG): the temporary file is
// removed and the old file stays as it was.
TEST(AtomicFile, AWriteFailingAfterTheTempFileExistsRemovesIt) {
  TempDir dir;
  const fs::path old_file = dir.path() / "kept.txt";
  write_file(old_file.string(), "old");
  const fs::path new_file = dir.path() / "new.txt";
  const std::string big(256 * 1024, 'x');
  for (const fs::path& target : {old_file, new_file}) {
    SCOPED_TRACE(target.string());
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{16 * 1024, 16 * 1024};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(10);
      try {
        write_file_atomically(target, big);
      } catch (const std::system_error& e) {
        ::_exit(e.code().value() == EFBIG ? 0 : 11);
      } catch (...) {
        ::_exit(12);
      }
      ::_exit(13);  // the limit did not stop the write
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    ASSERT_EQ(WEXITSTATUS(status), 0)
        << "10: no limit, 11: another error, 12: another exception, 13: no error";
    expect_only(dir.path(), {"kept.txt"});
    EXPECT_EQ(read_file(old_file.string()), "old");
  }
}

// The bytes reach the disk before the rename: the sync runs once, on the temporary file, when it
// holds every byte and the target still has its old content; that very file becomes the target.
namespace sync_probe {
std::atomic<int> calls{0};
ino_t inode = 0;
off_t size = -1;
fs::path target;
std::string target_then;
int count(int fd) {
  ++calls;
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    inode = st.st_ino;
    size = st.st_size;
  }
  target_then = read_file(target.string());
  return ::fsync(fd);
}
}  // namespace sync_probe

TEST(AtomicFile, TheBytesAreSyncedBeforeTheRename) {
  TempDir dir;
  sync_probe::target = dir.path() / "state.json";
  write_file(sync_probe::target.string(), "old");
  sync_probe::calls = 0;
  const SyncHook before = set_sync_hook(&sync_probe::count);
  write_file_atomically(sync_probe::target, "new bytes");
  set_sync_hook(before);
  EXPECT_EQ(sync_probe::calls.load(), 1);
  EXPECT_EQ(sync_probe::size, 9);
  EXPECT_EQ(sync_probe::target_then, "old");
  struct stat st {};
  ASSERT_EQ(::stat(sync_probe::target.c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, sync_probe::inode);
  EXPECT_EQ(read_file(sync_probe::target.string()), "new bytes");
  // Restored: the next write syncs through ::fsync, not the probe.
  write_file_atomically(sync_probe::target, "again");
  EXPECT_EQ(sync_probe::calls.load(), 1);
}

TEST(AtomicFile, MessageNamesThePath) {
  TempDir dir;
  const fs::path f = dir.path() / "missing" / "x.jpg";
  const std::string msg = message_of([&] { write_file_atomically(f, "x"); });
  EXPECT_EQ(msg, "'" + f.string() + "': No such file or directory");
}

}  // namespace
