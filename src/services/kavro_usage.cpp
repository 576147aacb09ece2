#include "services/kavro_usage.h"

#include "services/https_client.h"
#include "services/json_values.h"
#include "util/atomic_file.h"
#include "util/bounded_input.h"
#include "util/py_json.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace kavro {

namespace {

constexpr const char* kUserAgent = "KAVROPro-Usage-Reporter";
constexpr auto kLockWait = std::chrono::seconds(2);
constexpr long long kMax = std::numeric_limits<long long>::max();

// Every rewrite of a usage state file in this process is made under this mutex.
std::mutex g_state_mutex;

// Holds the process-wide mutex and, when it can be had within about 2 s, an exclusive lock on
// "<state file>.lock", which separates the rewrites of other running instances. Without the file
// lock the change is still made (best effort).
class StateLock {
 public:
  explicit StateLock(const fs::path& state_path) : guard_(g_state_mutex) {
    std::error_code ec;
    const fs::path folder = state_path.parent_path();
    if (!folder.empty()) fs::create_directories(folder, ec);
    const fs::path lock_path = fs::path(state_path).concat(".lock");
    fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd_ < 0) return;
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    for (;;) {
      if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        locked_ = true;
        return;
      }
      if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;
  ~StateLock() {
    if (fd_ < 0) return;
    if (locked_) ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }

 private:
  std::lock_guard<std::mutex> guard_;
  int fd_ = -1;
  bool locked_ = false;
};

// An integer as the state file's rules read it: a JSON number without fraction or exponent, or
// true/false as 1/0. Values beyond 64 bits saturate.
std::optional<long long> as_integer(const UsagePing::Record& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<long long>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

// The member under `key` when it is an integer of at least `min`, else `fallback`.
long long integer_member(const UsagePing::Record& record, const char* key, long long min,
                         long long fallback) {
  const auto it = record.find(key);
  if (it == record.end()) return fallback;
  const std::optional<long long> value = as_integer(*it);
  return value && *value >= min ? *value : fallback;
}

long long plus_one(long long v) { return v == kMax ? kMax : v + 1; }

std::atomic<long long> g_reads{0}, g_writes{0};

// The record a state file holds: its object, or an empty one when it is missing, not a regular
// file, longer than the limit, unreadable, damaged (a byte-order mark, nesting deeper than 64
// levels, not JSON) or not an object. Reads at most 64 KiB + 1 bytes and never blocks.
UsagePing::Record read_record(const fs::path& path) {
  g_reads.fetch_add(1, std::memory_order_relaxed);
  try {
    const SmallFile file = read_small_regular_file(path, kMaxStateFileBytes);
    if (file.status != SmallFileStatus::kRead) return UsagePing::Record::object();
    const std::string& text = file.bytes;
    if (text.rfind("\xEF\xBB\xBF", 0) == 0 || !json_depth_within(text, kMaxJsonDepth))
      return UsagePing::Record::object();
    UsagePing::Record value = UsagePing::Record::parse(text, nullptr, /*allow_exceptions=*/false);
    return value.is_object() ? value : UsagePing::Record::object();
  } catch (...) {
    return UsagePing::Record::object();
  }
}

// Creates the folder when missing and replaces the file with `state`; false when that failed or
// when something other than a regular file is at the path (links followed), which is left alone.
bool write_record(const fs::path& path, const UsagePing::Record& state) {
  g_writes.fetch_add(1, std::memory_order_relaxed);
  try {
    const fs::path folder = path.parent_path();
    if (!folder.empty()) fs::create_directories(folder);
    if (!state_file_replaceable(path)) return false;
    write_file_atomically(path, py_json_dumps(state));
    return true;
  } catch (...) {
    return false;
  }
}

std::optional<std::string> usable_id(const UsagePing::Record& record) {
  const auto it = record.find("id");
  if (it != record.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
    return it->get<std::string>();
  return std::nullopt;
}

void add_use(UsagePing::Record& record) { record["uses"] = plus_one(integer_member(record, "uses", 0, 0)); }

std::optional<std::string> event_due(const UsagePing::Record& record, const std::string& today) {
  const auto last = record.find("last");
  if (last != record.end() && last->is_string() && last->get_ref<const std::string&>() == today)
    return std::nullopt;
  const auto installed = record.find("installed");
  const bool is_installed = installed != record.end() && !detail::json_is_empty(*installed);
  return std::string(is_installed ? "active" : "first_run");
}

void mark_record(UsagePing::Record& record, const std::string& event, std::optional<long long> count,
                 const std::string& today) {
  record["last"] = today;
  if (event == "first_run") record["installed"] = true;
  long long uses = 0;
  if (count) {
    const long long stored = integer_member(record, "uses", 0, 0);
    const long long reported = *count < 1 ? 1 : *count;  // the report sends at least 1
    uses = stored > reported ? stored - reported : 0;
  }
  record["uses"] = uses;
}

void add_nag(UsagePing::Record& record) { record["nag"] = plus_one(integer_member(record, "nag", 0, 0)); }

void fill_random(unsigned char* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::getrandom(out + done, size - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("no secure random source");
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::string _new_device_id() {
  unsigned char bytes[16];
  fill_random(bytes, sizeof bytes);
  std::string id = "KV";
  char group[8];
  for (std::size_t i = 0; i < sizeof bytes; i += 2) {
    std::snprintf(group, sizeof group, "-%02X%02X", bytes[i], bytes[i + 1]);
    id += group;
  }
  return id;
}

UsagePing::UsagePing(fs::path state_path_) : state_path(std::move(state_path_)) {}

std::string UsagePing::_today() const {
  const std::time_t now = std::time(nullptr);
  struct ::tm local {};
  ::localtime_r(&now, &local);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
  return buf;
}

UsagePing::Record UsagePing::_read_state() const { return read_record(state_path); }

void UsagePing::_write_state(const Record& state) const { write_record(state_path, state); }

std::string UsagePing::device_id() const {
  if (auto id = usable_id(_read_state())) return *id;
  StateLock lock(state_path);
  Record record = _read_state();
  if (auto id = usable_id(record)) return *id;  // stored meanwhile by another writer
  std::string id = _new_device_id();
  record["id"] = id;
  _write_state(record);
  return id;
}

void UsagePing::record_use() const {
  StateLock lock(state_path);
  Record record = _read_state();
  add_use(record);
  _write_state(record);
}

long long UsagePing::pending_count() const { return integer_member(_read_state(), "uses", 1, 1); }

std::optional<std::string> UsagePing::pending_event() const { return event_due(_read_state(), _today()); }

void UsagePing::mark_reported(const std::string& event, std::optional<long long> count) const {
  StateLock lock(state_path);
  Record record = _read_state();
  mark_record(record, event, count, _today());
  _write_state(record);
}

long long UsagePing::donation_nag_count() const { return integer_member(_read_state(), "nag", 0, 0); }

bool UsagePing::donation_nag_allowed(long long limit) const { return donation_nag_count() < limit; }

void UsagePing::mark_donation_nag() const {
  StateLock lock(state_path);
  Record record = _read_state();
  add_nag(record);
  _write_state(record);
}

// ---- UsageSession ----------------------------------------------------------------------------

UsageSession::UsageSession(fs::path state_path_) : state_path(std::move(state_path_)), ping_(state_path) {}

UsageSession::Stamp UsageSession::stamp_of(const fs::path& path) {
  Stamp s;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return s;
  s.present = true;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.mode = st.st_mode;
  s.size = st.st_size;
  s.mtime_sec = st.st_mtim.tv_sec;
  s.mtime_nsec = st.st_mtim.tv_nsec;
  return s;
}

const UsagePing::Record& UsageSession::current() {
  // Stamped before reading: a change that lands during the read shows as a new stamp next time,
  // which only costs one more read.
  const Stamp now = stamp_of(state_path);
  if (!record_ || now != stamp_) {
    stamp_ = now;
    record_ = read_record(state_path);
  }
  return *record_;
}

void UsageSession::change(const std::function<void(UsagePing::Record&)>& fn) {
  StateLock lock(state_path);
  const std::lock_guard<std::mutex> guard(mutex_);
  UsagePing::Record record = current();
  fn(record);
  if (!write_record(state_path, record)) return;  // the file keeps what it had; so does memory
  record_ = std::move(record);
  stamp_ = stamp_of(state_path);
}

UsageSession::Start UsageSession::record_start() {
  Start out;
  std::string fresh;
  change([&](UsagePing::Record& record) {
    add_use(record);
    if (usable_id(record)) return;
    try {
      fresh = _new_device_id();
    } catch (...) {
      fresh.clear();
    }
    if (!fresh.empty()) record["id"] = fresh;
  });
  const std::lock_guard<std::mutex> guard(mutex_);
  const UsagePing::Record& record = current();
  const std::optional<std::string> id = usable_id(record);
  // Not stored (the write failed): the identifier made for this start, as `device_id` gives it.
  out.device_id = id ? *id : fresh.empty() ? _new_device_id() : fresh;
  out.event = event_due(record, ping_._today());
  out.count = integer_member(record, "uses", 1, 1);
  return out;
}

std::string UsageSession::device_id() {
  {
    const std::lock_guard<std::mutex> guard(mutex_);
    if (auto id = usable_id(current())) return *id;
  }
  std::string made;
  change([&made](UsagePing::Record& record) {
    if (usable_id(record)) return;  // stored meanwhile by another writer
    made = _new_device_id();
    record["id"] = made;
  });
  const std::lock_guard<std::mutex> guard(mutex_);
  if (auto id = usable_id(current())) return *id;
  return made.empty() ? _new_device_id() : made;
}

void UsageSession::record_use() { change(add_use); }

long long UsageSession::pending_count() {
  const std::lock_guard<std::mutex> guard(mutex_);
  return integer_member(current(), "uses", 1, 1);
}

std::optional<std::string> UsageSession::pending_event() {
  const std::lock_guard<std::mutex> guard(mutex_);
  return event_due(current(), ping_._today());
}

void UsageSession::mark_reported(const std::string& event, std::optional<long long> count) {
  const std::string today = ping_._today();
  change([&](UsagePing::Record& record) { mark_record(record, event, count, today); });
}

long long UsageSession::donation_nag_count() {
  const std::lock_guard<std::mutex> guard(mutex_);
  return integer_member(current(), "nag", 0, 0);
}

bool UsageSession::donation_nag_allowed(long long limit) { return donation_nag_count() < limit; }

void UsageSession::mark_donation_nag() { change(add_nag); }

UsageStateIo usage_state_io() {
  UsageStateIo io;
  io.reads = g_reads.load(std::memory_order_relaxed);
  io.writes = g_writes.load(std::memory_order_relaxed);
  return io;
}

std::string_view usage_platform() {
#ifdef _WIN32
  return "windows";
#else
  return "linux";
#endif
}

bool report_activity(const std::string& url, const std::string& version, const std::string& event,
                     const std::string& device_id, long long count, double timeout,
                     const std::function<bool()>& stop_requested) {
  return report_activity(HttpTrust{}, url, version, event, device_id, count, timeout, stop_requested);
}

bool report_activity(const HttpTrust& trust, const std::string& url, const std::string& version,
                     const std::string& event, const std::string& device_id, long long count, double timeout,
                     const std::function<bool()>& stop_requested) {
  if (url.empty()) return false;
  try {
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["event"] = event;
    body["version"] = version;
    body["platform"] = std::string(usage_platform());
    body["count"] = count < 1 ? 1 : count;
    if (!device_id.empty()) body["id"] = device_id;
    https_post_json(url, kUserAgent, py_json_dumps(body), timeout, stop_requested, kHttpDeadlineFactor,
                    trust);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace kavro
