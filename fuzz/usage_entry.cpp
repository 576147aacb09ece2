#include "usage_entry.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "services/kavro_usage.h"
#include "util/bounded_input.h"

namespace fs = std::filesystem;

namespace kavro::fuzz {

namespace {

// The donation reminder's shipped limit.
constexpr int kNagLimit = 2;

// One data folder per process, removed at exit.
class DataFolder {
 public:
  DataFolder() {
    std::string tmpl = (fs::temp_directory_path() / "kavro-fuzz-usage-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir_ = tmpl;
    fs::create_directories(dir_ / "KAVROPro");
  }
  ~DataFolder() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path state() const { return dir_ / "KAVROPro" / ".usage_ping"; }

 private:
  fs::path dir_;
};

DataFolder& folder() {
  static DataFolder f;
  return f;
}

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "usage_start_sequence: %s\n", what);
  std::abort();
}

void check(bool ok, const char* what) {
  if (!ok) broken(what);
}

void write_input(const fs::path& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  check(static_cast<bool>(out), "could not write the input");
}

// The members the program interprets, as the file holds them now.
UsagePing::Record interpreted(const UsagePing::Record& record) {
  UsagePing::Record out = UsagePing::Record::object();
  for (const char* key : {"uses", "id", "last", "installed", "nag"}) {
    const auto it = record.find(key);
    if (it != record.end()) out[key] = *it;
  }
  return out;
}

// One start as the window makes it (views/service_calls.cpp): the report's record of the start,
// the donation reminder, and the marking after a successful report, all on one session. Checks
// one read and at most one write per change.
void one_start(const fs::path& state) {
  const UsageStateIo before = usage_state_io();
  UsageSession session(state);
  const UsageSession::Start start = session.record_start();
  check(!start.device_id.empty(), "no installation identifier");
  check(start.count >= 1, "a count below 1");
  check(!start.event || *start.event == "first_run" || *start.event == "active", "an unknown event");
  long long changes = 1;  // the start (with its identifier, when new)
  if (session.donation_nag_allowed(kNagLimit)) {
    session.mark_donation_nag();
    ++changes;
  }
  if (start.event) {
    session.mark_reported(*start.event, start.count);
    ++changes;
    check(!session.pending_event(), "a report is still due after its marking");
  }
  const UsageStateIo after = usage_state_io();
  check(after.reads - before.reads == 1, "the start read the usage state more than once");
  check(after.writes - before.writes <= changes, "the start wrote more than once per change");

  // What the file holds now reads back as the session's record, unless it outgrew the limit
  // (non-ASCII text comes back as \u escapes).
  const SmallFile file = read_small_regular_file(state);
  check(file.status == SmallFileStatus::kRead || file.status == SmallFileStatus::kTooLarge,
        "the rewritten file cannot be read");
  if (file.status == SmallFileStatus::kRead) {
    const UsagePing::Record parsed = UsagePing::Record::parse(file.bytes, nullptr, false);
    check(parsed.is_object(), "the rewritten file is not one JSON object");
    check(json_depth_within(file.bytes), "the rewritten file nests deeper than 64 levels");
    const UsagePing::Record again = UsagePing(state)._read_state();
    check(interpreted(again) == interpreted(parsed), "the rewritten file does not read back as written");
    const auto id = again.find("id");
    check(id != again.end() && id->is_string() && id->get<std::string>() == start.device_id,
          "the identifier was not kept");
  }
}

}  // namespace

void usage_start_sequence(const std::uint8_t* data, std::size_t size) {
  const fs::path state = folder().state();
  std::error_code ec;
  fs::remove(fs::path(state).concat(".lock"), ec);

  // Two starts in a row on the input, as a user's next start would find it.
  write_input(state, data, size);
  one_start(state);
  one_start(state);

  // Every operation of the per-operation class on the input bytes.
  write_input(state, data, size);
  const UsagePing ping(state);
  const UsagePing::Record record = ping._read_state();
  check(record.is_object(), "the record is not an object");
  const UsagePing::Record copy = record;  // the record copy a rewrite makes
  ping._write_state(copy);
  write_input(state, data, size);
  ping.record_use();
  check(!ping.device_id().empty(), "no installation identifier");
  check(ping.pending_count() >= 1, "a pending count below 1");
  const std::optional<std::string> event = ping.pending_event();
  if (ping.donation_nag_allowed(kNagLimit)) ping.mark_donation_nag();
  check(ping.donation_nag_count() >= 0, "a negative reminder count");
  ping.mark_reported(event.value_or("active"), ping.pending_count());
  check(!ping.pending_event(), "a report is still due after its marking");
}

}  // namespace kavro::fuzz
