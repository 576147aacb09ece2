#include "services/release_download.h"

#include "config/app_config.h"
#include "services/https_client.h"
#include "services/json_values.h"
#include "util/atomic_file.h"
#include "util/py_json.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace kavro {

namespace {

constexpr std::size_t kMaxNameBytes = 200;
constexpr std::size_t kBlockBytes = 65536;
constexpr int kMaxCandidates = 10000;
constexpr std::string_view kPartSuffix = ".part";

// The path of an address as a URL splitter sees it: without scheme, host, query and fragment.
std::string_view url_path(std::string_view url) {
  std::size_t i = 0;
  const auto scheme_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.';
  };
  const std::size_t colon = url.find(':');
  if (colon != std::string_view::npos && colon > 0 &&
      ((url[0] >= 'a' && url[0] <= 'z') || (url[0] >= 'A' && url[0] <= 'Z')) &&
      std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(colon), scheme_char))
    i = colon + 1;
  std::string_view rest = url.substr(i);
  if (rest.substr(0, 2) == "//") {
    const std::size_t end = rest.find_first_of("/?#", 2);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  return rest.substr(0, rest.find_first_of("?#"));
}

// The last path segment, without its ";" parameters; percent escapes are kept.
std::string last_segment(std::string_view url) {
  std::string_view path = url_path(url);
  const std::size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) {
    const std::size_t semi = path.find(';', slash);
    if (semi != std::string_view::npos) path = path.substr(0, semi);
  }
  const std::size_t sep = path.find_last_of("/\\");
  return std::string(sep == std::string_view::npos ? path : path.substr(sep + 1));
}

// Splits a name into stem and suffix: the suffix runs from the last "." on, unless that "." is the
// first character.
std::pair<std::string, std::string> split_suffix(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

// Cuts to at most `limit` bytes without splitting a UTF-8 sequence.
std::string cut_utf8(const std::string& s, std::size_t limit) {
  if (s.size() <= limit) return s;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

// A name safe to create in the folder: no separators, no control characters (C1 included), no
// leading dots, at most 200 bytes with its suffix kept. May come back empty.
std::string clean_name(const std::string& raw) {
  std::string name;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const auto b = static_cast<unsigned char>(raw[i]);
    if (b < 0x20 || b == 0x7F || b == '/' || b == '\\') continue;
    if (b == 0xC2 && i + 1 < raw.size()) {
      const auto next = static_cast<unsigned char>(raw[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        ++i;
        continue;
      }
    }
    name += static_cast<char>(b);
  }
  name.erase(0, name.find_first_not_of('.') == std::string::npos ? name.size() : name.find_first_not_of('.'));
  if (name.size() > kMaxNameBytes) {
    auto [stem, suffix] = split_suffix(name);
    name = suffix.size() >= kMaxNameBytes / 2 ? cut_utf8(name, kMaxNameBytes)
                                              : cut_utf8(stem, kMaxNameBytes - suffix.size()) + suffix;
  }
  return name;
}

std::string fallback_name(const std::string& versi) {
  std::string app = AppConfig::APP_NAME;
  std::replace(app.begin(), app.end(), ' ', '-');
  std::string version;
  for (char c : versi)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
        c == '-')
      version += c;
  return app + "-" + version + ".zip";
}

bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

std::string with_counter(const std::string& stem, int counter, const std::string& suffix) {
  return stem + " (" + std::to_string(counter) + ")" + suffix;
}

// The candidates after `name`: "stem (n).ext", counting on from a " (n)" the name already ends in.
class Candidates {
 public:
  explicit Candidates(const std::string& name) : name_(name) {
    std::tie(stem_, suffix_) = split_suffix(name);
    if (stem_.size() >= 4 && stem_.back() == ')') {
      const std::size_t open = stem_.rfind(" (");
      if (open != std::string::npos && open + 2 < stem_.size() - 1) {
        const std::string digits = stem_.substr(open + 2, stem_.size() - 1 - open - 2);
        if (digits.size() <= 6 &&
            std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
          first_ = std::stoi(digits) + 1;
          stem_.erase(open);
        }
      }
    }
  }
  // Index 0 is the name itself.
  std::string at(int index) const {
    return index == 0 ? name_ : with_counter(stem_, first_ + index - 1, suffix_);
  }

 private:
  std::string name_, stem_, suffix_;
  int first_ = 1;
};

// The integer part of received * 100 / total, at most 100.
int percent_of(std::uint64_t received, std::uint64_t total) {
  if (received >= total) return 100;
  if (received <= UINT64_MAX / 100) return static_cast<int>(received * 100 / total);
  return static_cast<int>(static_cast<long double>(received) * 100 / static_cast<long double>(total));
}

[[noreturn]] void fail_errno(int err, const std::string& what) {
  throw std::runtime_error(what + ": " + std::generic_category().message(err));
}

bool lstat_exists_at(int dirfd, const std::string& name) {
  struct stat st {};
  return ::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

// Moves `from` to `to` inside the folder unless `to` is taken. False when it is taken.
bool rename_no_replace(int dirfd, const std::string& from, const std::string& to) {
  if (::renameat2(dirfd, from.c_str(), dirfd, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) fail_errno(errno, "tidak dapat menamai berkas");
  // A file system without the no-replace rename: a hard link is created only when the name is free.
  if (::linkat(dirfd, from.c_str(), dirfd, to.c_str(), 0) != 0) {
    if (errno == EEXIST) return false;
    fail_errno(errno, "tidak dapat menamai berkas");
  }
  ::unlinkat(dirfd, from.c_str(), 0);
  return true;
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail_errno(errno, "gagal menulis berkas");
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The ".part" file of one download: created exclusively, removed again unless it was finished.
class PartFile {
 public:
  explicit PartFile(const fs::path& folder) {
    dirfd_ = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd_ < 0) fail_errno(errno, "tidak dapat membuka folder '" + folder.string() + "'");
  }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  ~PartFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!part_.empty()) ::unlinkat(dirfd_, part_.c_str(), 0);
    ::close(dirfd_);
  }

  // Creates "<candidate>.part" for the first candidate whose name and ".part" are both free.
  void create(const Candidates& names) {
    for (int i = 0; i < kMaxCandidates; ++i) {
      const std::string name = names.at(i);
      if (lstat_exists_at(dirfd_, name)) continue;
      const std::string part = name + std::string(kPartSuffix);
      const int fd =
          ::openat(dirfd_, part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd < 0) {
        if (errno == EEXIST) continue;
        fail_errno(errno, "tidak dapat membuat berkas '" + part + "'");
      }
      fd_ = fd;
      part_ = part;
      index_ = i;
      return;
    }
    throw std::runtime_error("tidak ada nama berkas yang bebas");
  }

  bool created() const { return fd_ >= 0; }
  void write(std::string_view bytes) { write_all(fd_, bytes); }

  // Flushes and closes the file and gives it the first free name from its own candidate on.
  std::string finish(const Candidates& names) {
    if (sync_to_disk(fd_) != 0 && errno != EINVAL) fail_errno(errno, "gagal menulis berkas");
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail_errno(errno, "gagal menulis berkas");
    for (int i = index_; i < kMaxCandidates; ++i) {
      std::string name = names.at(i);
      if (rename_no_replace(dirfd_, part_, name)) {
        part_.clear();
        return name;
      }
    }
    throw std::runtime_error("tidak ada nama berkas yang bebas");
  }

 private:
  int dirfd_ = -1;
  int fd_ = -1;
  std::string part_;
  int index_ = 0;
};

}  // namespace

fs::path _tujuan_unduhan(const std::string& url, const std::string& versi, const fs::path& downloads_folder) {
  // Without an absolute folder (no home folder) there is no place for the package.
  if (!downloads_folder.is_absolute()) throw std::runtime_error("tidak ada folder unduhan");
  std::string name = clean_name(last_segment(url));
  if (name.empty()) name = clean_name(fallback_name(versi));
  const auto [stem, suffix] = split_suffix(name);
  const auto taken = [&](const std::string& candidate) {
    return entry_exists(downloads_folder / candidate) ||
           entry_exists(downloads_folder / (candidate + std::string(kPartSuffix)));
  };
  std::string candidate = name;
  for (int counter = 1; taken(candidate) && counter < kMaxCandidates; ++counter)
    candidate = with_counter(stem, counter, suffix);
  return downloads_folder / candidate;
}

fs::path download_release(const std::string& url, const fs::path& destination,
                          const std::function<void(int percent)>& progress,
                          const std::function<bool()>& stop_requested, const DownloadLimits& limits,
                          const HttpTrust& trust) {
  try {
    const std::string name = destination.filename().string();
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
      throw std::runtime_error("nama berkas tujuan tidak valid");
    const fs::path folder = destination.parent_path();
    const Candidates names(name);
    std::optional<PartFile> part;
    std::uint64_t total = 0;
    std::uint64_t received = 0;
    https_get_stream(
        url, AppConfig::APP_NAME + "/" + AppConfig::VERSION, limits.read_timeout, kBlockBytes,
        [&](const HttpHead& head) {
          // Refused before any file exists.
          if (head.content_length && *head.content_length > limits.max_bytes)
            throw std::runtime_error("berkas terlalu besar");
          if (head.content_length && *head.content_length == 0) throw std::runtime_error("berkas kosong");
          total = head.content_length.value_or(0);
          part.emplace(folder);
          part->create(names);
        },
        [&](std::string_view block) {
          if (block.size() > limits.max_bytes - received) throw std::runtime_error("berkas terlalu besar");
          part->write(block);
          received += block.size();
          if (total != 0 && progress) {
            progress(percent_of(received, total));
          }
        },
        stop_requested, MinProgress{limits.min_bytes, limits.min_window}, trust);
    if (!part) throw std::runtime_error("no answer from the server");
    if (received == 0) throw std::runtime_error("berkas kosong");
    if (stop_requested && stop_requested()) throw std::runtime_error("download stopped");
    return folder / part->finish(names);
  } catch (const std::runtime_error&) {
    throw;
  } catch (const std::exception& e) {
    throw std::runtime_error(e.what());
  }
}

}  // namespace kavro
