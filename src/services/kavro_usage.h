#pragma once
// The usage state file (".usage_ping") and the daily usage report.
//
// The file holds one JSON object: "uses" (starts not yet reported), "id" (installation
// identifier), "last" (local date of the last successful report), "installed" (a "first_run"
// report has succeeded) and "nag" (donation reminders counted); other members are kept in place.
// Every operation reads the file afresh; nothing is cached. Every read-modify-write holds a
// process-wide mutex and an exclusive lock on ".usage_ping.lock" beside the file (waiting about
// 2 s at most, then going on without it) and replaces the file atomically, so changes from other
// threads and other running instances are not lost. No operation lets a file problem reach its
// caller: a missing or damaged file reads as the empty record, a failed write is ignored.
// The file is read only when it is a regular file (links followed) of at most 64 KiB, opened
// without blocking; anything else (a FIFO, a device, a folder, a longer file) and JSON nesting
// deeper than 64 levels read as damaged. A rewrite never replaces anything but a regular file.
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "services/https_client.h"

namespace kavro {

// A new installation identifier: "KV-" and eight groups of four upper-case hexadecimal digits
// joined by "-" (42 characters, 128 bits from the operating system's secure random source).
std::string _new_device_id();

class UsagePing {
 public:
  using Record = nlohmann::ordered_json;

  explicit UsagePing(std::filesystem::path state_path);

  // Today's local date, "YYYY-MM-DD".
  std::string _today() const;
  // The file's object, or an empty object when it is missing, unreadable, damaged (a byte-order
  // mark included) or not an object.
  Record _read_state() const;
  // Creates the folder when missing and replaces the file with `state`; failures are ignored.
  void _write_state(const Record& state) const;

  // The stored identifier when it is a non-empty text; otherwise a new one, stored (and returned
  // even when storing failed).
  std::string device_id() const;
  // Counts one start: "uses" + 1.
  void record_use() const;
  // The starts to report: "uses" when 1 or more, else 1.
  long long pending_count() const;
  // Absent when today's report has been made; otherwise "active" once installed, else "first_run".
  std::optional<std::string> pending_event() const;
  // After a successful report: "last" = today, "installed" = true for "first_run", and "uses"
  // lowered by `count` (not below 0), so starts recorded while the report was under way are kept.
  // Without `count`, "uses" goes to 0.
  void mark_reported(const std::string& event, std::optional<long long> count = std::nullopt) const;
  // Donation reminders counted: "nag" when 0 or more, else 0.
  long long donation_nag_count() const;
  bool donation_nag_allowed(long long limit) const;
  // Counts one donation reminder: "nag" + 1.
  void mark_donation_nag() const;

  const std::filesystem::path state_path;
};

// The usage state of one start sequence: the same operations as `UsagePing`, but the file is read
// once, at the first operation, and every change writes it once.
// The record read stays in memory for the session; it is read again only when the file is no
// longer the one last read or written (another running instance replaced it), so a change made
// meanwhile by another instance is not lost. Each change holds the lock of `UsagePing` (process
// mutex and ".usage_ping.lock"), and a change whose write fails is dropped from memory too, so the
// session always answers what the file holds, as `UsagePing` would. Any thread may call any
// operation (the UI thread at start, the usage worker for `mark_reported`). Never throws for a
// file problem.
class UsageSession {
 public:
  explicit UsageSession(std::filesystem::path state_path);
  UsageSession(const UsageSession&) = delete;
  UsageSession& operator=(const UsageSession&) = delete;

  // What the start's usage report needs: this start recorded ("uses" + 1) and, when no usable
  // identifier is stored, a new one, both in one write; then the event due (absent when today's
  // report has been made) and the count to report.
  struct Start {
    std::string device_id;
    std::optional<std::string> event;
    long long count = 1;
  };
  Start record_start();

  // As in `UsagePing`.
  std::string device_id();
  void record_use();
  long long pending_count();
  std::optional<std::string> pending_event();
  void mark_reported(const std::string& event, std::optional<long long> count = std::nullopt);
  long long donation_nag_count();
  bool donation_nag_allowed(long long limit);
  void mark_donation_nag();

  const std::filesystem::path state_path;

 private:
  // What stat() gave for the file (links followed) when it was last read or written.
  struct Stamp {
    bool present = false;
    unsigned long long dev = 0, ino = 0, mode = 0;
    long long size = 0, mtime_sec = 0, mtime_nsec = 0;
    bool operator==(const Stamp&) const = default;
  };
  static Stamp stamp_of(const std::filesystem::path& path);
  // The record: the one in memory while the file is unchanged, else read afresh. Under mutex_.
  const UsagePing::Record& current();
  // Applies `fn` to a copy of the current record and writes it; kept only when the write worked.
  void change(const std::function<void(UsagePing::Record&)>& fn);

  const UsagePing ping_;
  std::mutex mutex_;
  std::optional<UsagePing::Record> record_;
  Stamp stamp_;
};

// How often usage state files have been read and written (rewrites attempted) in this process,
// by `UsagePing` and `UsageSession` together: for the tests that count a start's file accesses.
struct UsageStateIo {
  long long reads = 0;
  long long writes = 0;
};
UsageStateIo usage_state_io();

// The platform a report names: "linux" here ("windows" on Windows).
std::string_view usage_platform();

// Sends one usage report: POST {"event", "version", "platform", "count" (at least 1), "id" (only
// when `device_id` is not empty)} as one line of JSON to `url` (https only). True when the answer's
// status is 2xx; false for an empty address and for every failure, a stop included: when
// `stop_requested` (polled during the exchange) turns true before the status is in, the report
// counts as not made. Blocks for the exchange.
inline constexpr double kUsageReportTimeout = 3.0;
bool report_activity(const std::string& url, const std::string& version, const std::string& event = "active",
                     const std::string& device_id = "", long long count = 1,
                     double timeout = kUsageReportTimeout, const std::function<bool()>& stop_requested = {});
// The same, trusting `trust` for the server's certificate.
bool report_activity(const HttpTrust& trust, const std::string& url, const std::string& version,
                     const std::string& event = "active", const std::string& device_id = "",
                     long long count = 1, double timeout = kUsageReportTimeout,
                     const std::function<bool()>& stop_requested = {});

}  // namespace kavro
