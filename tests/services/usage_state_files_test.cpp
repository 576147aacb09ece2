// The usage state file as one start sequence reads it: only a regular file of at most 64 KiB,
// opened without blocking, nesting at most 64 levels; anything else reads as the empty record. One
// start reads the file once and writes it at most once per change. Also replays the usage fuzz
// target's kept findings.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <string>

#include "../fifo_guard.h"
#include "files.h"
#include "services/kavro_usage.h"
#include "test_server.h"
#include "usage_entry.h"
#include "util/atomic_file.h"

using kavro::UsagePing;
using kavro::UsageSession;
using kavro::UsageStateIo;
using kavro::test::read_file;
using kavro::test::TempDir;
using nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string nested(int depth) { return std::string(depth, '[') + "1" + std::string(depth, ']'); }

// A JSON object of exactly `size` bytes: {"uses": 7, "pad": "xx…"}.
std::string padded_object(std::size_t size) {
  const std::string head = R"({"uses": 7, "pad": ")";
  const std::string tail = "\"}";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

bool is_mode(const fs::path& p, mode_t type) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type;
}

struct stat stat_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st;
}

// While it lives, every flush of a rewrite to disk fails, so every rewrite fails and leaves the
// file as it was.
class FailingFlush {
 public:
  FailingFlush()
      : before_(kavro::set_sync_hook(+[](int) {
          errno = EIO;
          return -1;
        })) {}
  ~FailingFlush() { kavro::set_sync_hook(before_); }
  FailingFlush(const FailingFlush&) = delete;
  FailingFlush& operator=(const FailingFlush&) = delete;

 private:
  kavro::SyncHook before_;
};

// What one start found and did.
struct StartOutcome {
  UsageSession::Start start;
  bool nag_counted = false;
  long long reads = 0, writes = 0;
  std::chrono::steady_clock::duration took{};
};

// One start sequence as the window's services make it (views/service_calls.cpp): the start with
// its identifier, the donation reminder (limit 2), and the marking of a successful report.
StartOutcome one_start(const fs::path& state, bool report_succeeds = true) {
  StartOutcome out;
  const UsageStateIo before = kavro::usage_state_io();
  const auto t0 = std::chrono::steady_clock::now();
  UsageSession session(state);
  out.start = session.record_start();
  if (session.donation_nag_allowed(2)) {
    session.mark_donation_nag();
    out.nag_counted = true;
  }
  if (out.start.event && report_succeeds) session.mark_reported(*out.start.event, out.start.count);
  out.took = std::chrono::steady_clock::now() - t0;
  const UsageStateIo after = kavro::usage_state_io();
  out.reads = after.reads - before.reads;
  out.writes = after.writes - before.writes;
  return out;
}

class UsageStateFiles : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path folder = dir.path() / "KAVROPro";
  fs::path state = folder / ".usage_ping";
  // Where the tests that want a device by the state file's name make their own.
  fs::path device = dir.path() / "zero";
  void SetUp() override { fs::create_directories(folder); }
  // A zero device of the test's own at `p` (never a write aimed at the machine's /dev/zero).
  static bool make_device(const fs::path& p) { return kavro::test::make_zero_device(p); }
  void write(const std::string& bytes) const { std::ofstream(state, std::ios::binary) << bytes; }
  json on_disk() const { return json::parse(read_file(state)); }
};

}  // namespace

// Each row: the start completes well within its bound (a FIFO that blocked would be released by
// the guard after 20 s and fail the row), what the start read, and what the file is afterwards.
TEST_F(UsageStateFiles, HostileContentsReadAsEmptyAndTheStartCompletes) {
  struct Row {
    std::string name;
    std::function<void()> make;
    bool read_as_empty;         // else: read as written ("uses" 4 before this start)
    bool replaced_by_a_record;  // else: left as it was (not a regular file)
    mode_t type_after;
  };
  std::vector<Row> rows{
      {"nested 100,000 deep", [&] { write(R"({"uses": 4, "x": )" + nested(100000) + "}"); }, true, true,
       S_IFREG},
      {"nested 30,000 deep (inside the size bound)",
       [&] { write(R"({"uses": 4, "x": )" + nested(30000) + "}"); }, true, true, S_IFREG},
      {"nested 65 deep", [&] { write(R"({"uses": 4, "x": )" + nested(64) + "}"); }, true, true, S_IFREG},
      {"nested 64 deep (read)", [&] { write(R"({"uses": 4, "x": )" + nested(63) + "}"); }, false, true,
       S_IFREG},
      {"a FIFO", [&] { ASSERT_TRUE(kavro::test::make_fifo(state)); }, true, false, S_IFIFO},
      {"65 KiB", [&] { write(padded_object(65 * 1024)); }, true, true, S_IFREG},
      {"64 KiB (read)",
       [&] {
         std::string text = padded_object(64 * 1024);
         text.replace(text.find('7'), 1, "4");
         write(text);
       },
       false, true, S_IFREG},
      {"200 MB (sparse)",
       [&] {
         write(R"({"uses": 4})");
         fs::resize_file(state, 200u * 1024 * 1024);
       },
       true, true, S_IFREG},
      {"a directory", [&] { fs::create_directory(state); }, true, false, S_IFDIR},
  };
  // The device rows only where a node of the test's own can be made (as root).
  if (kavro::test::can_make_devices()) {
    rows.push_back({"a character device", [&] { ASSERT_TRUE(make_device(state)); }, true, false, S_IFCHR});
    rows.push_back({"a link to a character device",
                    [&] {
                      ASSERT_TRUE(make_device(device));
                      fs::create_symlink(device, state);
                    },
                    true, false, S_IFCHR});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::error_code ec;
    fs::remove_all(state, ec);
    fs::remove(device, ec);
    row.make();
    const kavro::test::FifoGuard guard(state, 20s);
    const StartOutcome o = one_start(state);
    EXPECT_LT(o.took, 60s);  // generous: only a hang fails
    EXPECT_FALSE(guard.released()) << "the start waited on the FIFO";
    EXPECT_EQ(o.reads, 1);
    // What was read: the empty record (a first start: "first_run", count 1) or the file's "uses".
    ASSERT_TRUE(o.start.event.has_value());
    EXPECT_EQ(*o.start.event, "first_run");
    EXPECT_EQ(o.start.count, row.read_as_empty ? 1 : 5);
    EXPECT_TRUE(std::regex_match(o.start.device_id, std::regex("KV(-[0-9A-F]{4}){8}"))) << o.start.device_id;
    EXPECT_TRUE(o.nag_counted);
    EXPECT_TRUE(is_mode(state, row.type_after));
    if (row.replaced_by_a_record) {
      const json after = on_disk();
      EXPECT_EQ(after.value("uses", -1), 0);
      EXPECT_EQ(after.value("id", ""), o.start.device_id);
      EXPECT_EQ(after.value("nag", -1), 1);
      EXPECT_EQ(after.value("installed", false), true);
      EXPECT_EQ(after.contains("x") || after.contains("pad"), !row.read_as_empty);
    }
  }
  EXPECT_TRUE(is_mode("/dev/zero", S_IFCHR));
}

// The per-operation class reads the same way: nothing it is handed blocks it or reaches its caller.
TEST_F(UsageStateFiles, EveryUsagePingOperationCompletesOnAFifoAndALinkToADevice) {
  for (const bool fifo : {true, false}) {
    // The device only where a node of the test's own can be made (as root).
    if (!fifo && !kavro::test::can_make_devices()) continue;
    SCOPED_TRACE(fifo ? "FIFO" : "link to a character device");
    std::error_code ec;
    fs::remove_all(state, ec);
    if (fifo) {
      ASSERT_TRUE(kavro::test::make_fifo(state));
    } else {
      ASSERT_TRUE(make_device(device));
      fs::create_symlink(device, state);
    }
    const kavro::test::FifoGuard guard(state, 20s);
    const auto t0 = std::chrono::steady_clock::now();
    const UsagePing ping(state);
    EXPECT_EQ(ping._read_state(), UsagePing::Record::object());
    ping.record_use();
    EXPECT_FALSE(ping.device_id().empty());
    EXPECT_EQ(ping.pending_event(), "first_run");
    EXPECT_EQ(ping.pending_count(), 1);
    ping.mark_donation_nag();
    EXPECT_EQ(ping.donation_nag_count(), 0);  // nothing could be stored
    ping.mark_reported("first_run", 1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 60s);
    EXPECT_FALSE(guard.released());
    EXPECT_TRUE(is_mode(state, fifo ? S_IFIFO : S_IFCHR));
  }
  EXPECT_TRUE(is_mode("/dev/zero", S_IFCHR));
}

// One start reads the usage state once and writes it once per change: the start (with a new
// identifier on the first one), the reminder's count while below the limit, and the marking of a
// successful report. The per-operation class made six reads and two or three writes for the same.
TEST_F(UsageStateFiles, OneStartReadsOnceAndWritesOncePerChange) {
  // First start: the record of the start and its new identifier in one write, the reminder's
  // count, the report's marking.
  StartOutcome o = one_start(state);
  EXPECT_EQ(o.reads, 1);
  EXPECT_EQ(o.writes, 3);
  json s = on_disk();
  EXPECT_EQ(s.value("uses", -1), 0);
  EXPECT_EQ(s.value("nag", -1), 1);
  // Second start the same day: no report is due; the start and the reminder.
  o = one_start(state);
  EXPECT_FALSE(o.start.event);
  EXPECT_EQ(o.reads, 1);
  EXPECT_EQ(o.writes, 2);
  // Third start: the reminder has reached its limit; only the start is written.
  o = one_start(state);
  EXPECT_EQ(o.reads, 1);
  EXPECT_EQ(o.writes, 1);
  s = on_disk();
  EXPECT_EQ(s.value("uses", -1), 2);
  EXPECT_EQ(s.value("nag", -1), 2);
  // The report failed: nothing marked, the starts stay pending.
  write(R"({"uses": 4, "id": "KV-x", "nag": 2, "installed": true})");
  o = one_start(state, /*report_succeeds=*/false);
  EXPECT_EQ(o.reads, 1);
  EXPECT_EQ(o.writes, 1);
  EXPECT_EQ(o.start.event, "active");
  EXPECT_EQ(o.start.count, 5);
  EXPECT_EQ(o.start.device_id, "KV-x");
  EXPECT_EQ(read_file(state), R"({"uses": 5, "id": "KV-x", "nag": 2, "installed": true})");
}

// The session keeps the record of its one read, but a file that another running instance
// replaced meanwhile is read again before the next change, so that instance's change is kept.
TEST_F(UsageStateFiles, AChangeByAnotherInstanceIsReadAgainNotLost) {
  write(R"({"uses": 1, "id": "KV-a", "nag": 0})");
  UsageSession session(state);
  const UsageSession::Start start = session.record_start();
  EXPECT_EQ(start.count, 2);
  // Another instance records its own start (and replaces the file, as every rewrite does).
  UsagePing(state).record_use();
  const UsageStateIo before = kavro::usage_state_io();
  session.mark_donation_nag();
  EXPECT_EQ(kavro::usage_state_io().reads - before.reads, 1);
  EXPECT_EQ(read_file(state), R"({"uses": 3, "id": "KV-a", "nag": 1})");
  // A failed rewrite leaves file and session as they were: the session answers what the file says.
  fs::remove(state);
  fs::create_directory(state);
  session.record_use();
  EXPECT_EQ(session.pending_count(), 1);  // the folder reads as the empty record
}

// A change whose write fails is dropped from the session's memory too, so the session goes on
// answering what the file holds: when the rewrite itself fails (the file keeps its bytes and its
// stamp) and when a folder stands where the file belongs (it reads as the empty record).
TEST_F(UsageStateFiles, AChangeWhoseWriteFailsIsForgotten) {
  const std::string stored =
      R"({"uses": 4, "id": "KV-a", "nag": 1, "last": "2000-01-01", "installed": true})";
  write(stored);
  {
    UsageSession session(state);
    EXPECT_EQ(session.donation_nag_count(), 1);  // read once, kept in memory from here on
    const FailingFlush failing;
    session.mark_donation_nag();
    EXPECT_EQ(session.donation_nag_count(), 1);
    session.record_use();
    EXPECT_EQ(session.pending_count(), 4);
    session.mark_reported("active", 4);
    EXPECT_EQ(session.pending_event().value_or("none"), "active");
    const UsageSession::Start start = session.record_start();
    EXPECT_EQ(start.count, 4);
    EXPECT_EQ(start.event.value_or("none"), "active");
    EXPECT_EQ(start.device_id, "KV-a");
    EXPECT_EQ(read_file(state), stored);
  }
  fs::remove(state);
  fs::create_directory(state);
  {
    UsageSession session(state);
    session.mark_donation_nag();
    EXPECT_EQ(session.donation_nag_count(), 0);
    session.mark_reported("first_run", 1);
    EXPECT_EQ(session.pending_event().value_or("none"), "first_run");
    // No identifier can be stored: a new one at every call, as `UsagePing` gives it.
    EXPECT_NE(session.device_id(), session.device_id());
    EXPECT_TRUE(is_mode(state, S_IFDIR));
  }
}

// Another running instance rewrites the file while a session holds its record. The session's
// stamp of the file (device, inode, size, modification time to the nanosecond) tells it the file
// changed even when only one part of the stamp did, and it reads the file again before its next
// change, so the other instance's count is not lost. The times are set explicitly: no row
// depends on the clock's resolution or on the machine's speed.
TEST_F(UsageStateFiles, ARewriteThatChangesOnePartOfTheStampIsReadBeforeTheNextChange) {
  constexpr std::time_t kSecond = 1'700'000'000;
  const std::string before = R"({"uses": 1, "nag": 0})";
  struct Row {
    const char* name;
    bool in_place;  // else a new file renamed over it: another inode
    std::string bytes;
    timespec mtime;
  };
  const Row rows[] = {
      {"in place, same size, same second, other nanoseconds",
       true,
       R"({"uses": 1, "nag": 5})",
       {kSecond, 200}},
      {"in place, same size, other second, same nanoseconds",
       true,
       R"({"uses": 1, "nag": 5})",
       {kSecond + 1, 100}},
      {"in place, other size, same time", true, R"({"uses": 1, "nag": 15})", {kSecond, 100}},
      {"another inode, same size, same time", false, R"({"uses": 1, "nag": 5})", {kSecond, 100}},
  };
  const auto set_time = [](int fd, const timespec& mtime) {
    const timespec times[2] = {mtime, mtime};
    ASSERT_EQ(::futimens(fd, times), 0);
  };
  // Writes `bytes` into `p`, in place when it exists (the same inode), and leaves `mtime` on it.
  const auto put = [&](const fs::path& p, const std::string& bytes, const timespec& mtime) {
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << p;
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    set_time(fd, mtime);
    ::close(fd);
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::error_code ec;
    fs::remove(state, ec);
    put(state, before, {kSecond, 100});
    UsageSession session(state);
    ASSERT_EQ(session.donation_nag_count(), 0);  // read and stamped
    const struct stat was = stat_of(state);
    ASSERT_EQ(was.st_mtim.tv_nsec, 100) << "the temporary folder's file system drops nanoseconds";

    if (row.in_place) {
      put(state, row.bytes, row.mtime);
    } else {
      const fs::path fresh = folder / "other-instance";
      put(fresh, row.bytes, row.mtime);
      fs::rename(fresh, state);
    }
    // The rewrite is the one the row names.
    const struct stat now = stat_of(state);
    ASSERT_EQ(now.st_ino == was.st_ino, row.in_place);
    ASSERT_EQ(now.st_size == was.st_size, row.bytes.size() == before.size());
    ASSERT_EQ(now.st_mtim.tv_sec, row.mtime.tv_sec);
    ASSERT_EQ(now.st_mtim.tv_nsec, row.mtime.tv_nsec);

    const long long theirs = json::parse(row.bytes).value("nag", -1);
    session.mark_donation_nag();
    EXPECT_EQ(on_disk().value("nag", -1), theirs + 1);
    EXPECT_EQ(session.donation_nag_count(), theirs + 1);
  }
}

// The session is shared by the UI thread and the usage worker: their changes never lose one
// another, whatever the interleaving.
TEST_F(UsageStateFiles, ChangesFromTwoThreadsAreAllKept) {
  UsageSession session(state);
  session.record_start();
  std::thread worker([&] {
    for (int i = 0; i < 50; ++i) session.mark_reported("active", 0);
  });
  for (int i = 0; i < 50; ++i) session.mark_donation_nag();
  worker.join();
  const json s = on_disk();
  EXPECT_EQ(s.value("nag", -1), 50);
  EXPECT_EQ(s.value("installed", false), false);
  EXPECT_EQ(s.value("uses", -1), 0);
}

// Every input the usage fuzz target ever failed on, through the entry it was found on.
TEST(UsageFuzzRegressions, EveryKeptInputReplays) {
  const fs::path kept = KAVRO_FUZZ_REGRESSIONS_DIR "/usage";
  ASSERT_TRUE(fs::is_directory(kept)) << kept;
  std::vector<std::string> inputs{
      "", "{", "[]", "\xEF\xBB\xBF{}", R"({"uses": 1})", nested(100000), "{\"x\": " + nested(64) + "}"};
  for (const auto& entry : fs::directory_iterator(kept)) {
    if (!entry.is_regular_file() || entry.path().filename().string().starts_with(".")) continue;
    inputs.push_back(read_file(entry.path()));
  }
  const fs::path seeds = KAVRO_FUZZ_SEEDS_DIR "/usage";
  if (fs::is_directory(seeds))
    for (const auto& entry : fs::directory_iterator(seeds)) inputs.push_back(read_file(entry.path()));
  for (const std::string& input : inputs)
    kavro::fuzz::usage_start_sequence(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}
