#include "services/kavro_usage.h"

#include "services/https_client.h"
#include "services/json_values.h"
#include "util/atomic_file.h"
#include "util/py_json.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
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
    fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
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

UsagePing::Record UsagePing::_read_state() const {
  try {
    std::ifstream in(state_path, std::ios::binary);
    if (!in) return Record::object();
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || text.rfind("\xEF\xBB\xBF", 0) == 0) return Record::object();
    Record value = Record::parse(text);
    return value.is_object() ? value : Record::object();
  } catch (...) {
    return Record::object();
  }
}

void UsagePing::_write_state(const Record& state) const {
  try {
    const fs::path folder = state_path.parent_path();
    if (!folder.empty()) fs::create_directories(folder);
    write_file_atomically(state_path, py_json_dumps(state));
  } catch (...) {
  }
}

std::string UsagePing::device_id() const {
  const auto usable = [](const Record& record) -> std::optional<std::string> {
    const auto it = record.find("id");
    if (it != record.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
      return it->get<std::string>();
    return std::nullopt;
  };
  if (auto id = usable(_read_state())) return *id;
  StateLock lock(state_path);
  Record record = _read_state();
  if (auto id = usable(record)) return *id;  // stored meanwhile by another writer
  std::string id = _new_device_id();
  record["id"] = id;
  _write_state(record);
  return id;
}

void UsagePing::record_use() const {
  StateLock lock(state_path);
  Record record = _read_state();
  record["uses"] = plus_one(integer_member(record, "uses", 0, 0));
  _write_state(record);
}

long long UsagePing::pending_count() const { return integer_member(_read_state(), "uses", 1, 1); }

std::optional<std::string> UsagePing::pending_event() const {
  const Record record = _read_state();
  const auto last = record.find("last");
  if (last != record.end() && last->is_string() && last->get_ref<const std::string&>() == _today())
    return std::nullopt;
  const auto installed = record.find("installed");
  const bool is_installed = installed != record.end() && !detail::json_is_empty(*installed);
  return std::string(is_installed ? "active" : "first_run");
}

void UsagePing::mark_reported(const std::string& event, std::optional<long long> count) const {
  StateLock lock(state_path);
  Record record = _read_state();
  record["last"] = _today();
  if (event == "first_run") record["installed"] = true;
  long long uses = 0;
  if (count) {
    const long long stored = integer_member(record, "uses", 0, 0);
    const long long reported = *count < 1 ? 1 : *count;  // the report sends at least 1
    uses = stored > reported ? stored - reported : 0;
  }
  record["uses"] = uses;
  _write_state(record);
}

long long UsagePing::donation_nag_count() const { return integer_member(_read_state(), "nag", 0, 0); }

bool UsagePing::donation_nag_allowed(long long limit) const { return donation_nag_count() < limit; }

void UsagePing::mark_donation_nag() const {
  StateLock lock(state_path);
  Record record = _read_state();
  record["nag"] = plus_one(integer_member(record, "nag", 0, 0));
  _write_state(record);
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
