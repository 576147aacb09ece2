/*
 * Bounds are applied before the costly step: nesting is scanned on the raw text before a JSON tree
 * is built, and a file's type is checked on the open descriptor before its bytes are read.
 * Outcomes come back as an optional, a status or a bool, so callers branch on results. The two
 * file functions look at a path separately, so one's answer can be outdated by the time the other
 * runs.
 */
#include "util/bounded_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kavro {

bool json_depth_within(std::string_view text, int max_depth) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      // The character after a backslash is skipped, so in "a\"[" the escaped quote does not end
      // the string and the bracket is not counted.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        // With max_depth 2, "[[" passes and the third "[" returns false at once.
        if (++depth > max_depth) return false;
        break;
      case ']':
      case '}':
        // An unbalanced closer makes the text invalid; the parser refuses it.
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return true;
}

std::optional<nlohmann::json> parse_json_bounded(std::string_view text, int max_depth) {
  if (!json_depth_within(text, max_depth)) return std::nullopt;
  nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

namespace {

// Owns one descriptor and closes it on every return path; copying is deleted because two owners
// would close it twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

SmallFile read_small_regular_file(const std::filesystem::path& path, std::size_t limit) {
  SmallFile out;
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) {
    // ENOTDIR means a parent in the path is not a folder, so nothing can exist there.
    out.status =
        (errno == ENOENT || errno == ENOTDIR) ? SmallFileStatus::kMissing : SmallFileStatus::kUnreadable;
    return out;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    out.status = SmallFileStatus::kUnreadable;
    return out;
  }
  if (!S_ISREG(st.st_mode)) {
    out.status = SmallFileStatus::kNotRegular;
    return out;
  }
  // The size can change while reading, so the limit is enforced on what is read, not on st_size.
  std::string bytes;
  // The extra byte tells a full file from an oversized one: with limit 4, a 4-byte file ends at
  // got == 4, while a longer one reaches 5 and is refused.
  bytes.resize(limit + 1);
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      out.status = SmallFileStatus::kUnreadable;
      return out;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > limit) {
    out.status = SmallFileStatus::kTooLarge;
    return out;
  }
  bytes.resize(got);
  out.status = SmallFileStatus::kRead;
  out.bytes = std::move(bytes);
  return out;
}

bool state_file_replaceable(const std::filesystem::path& path) {
  struct stat st {};
  // Only ENOENT counts as absent. ENOTDIR, which the reader reports as kMissing, gives false here,
  // as does a permission error.
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT;
  return S_ISREG(st.st_mode);
}

}  // namespace kavro
