/*
 * Exercises the small JSON file in which an app counts its starts, and the HTTPS POST that reports
 * them. A start raises "uses", "last" and "installed" decide whether a report is due and under
 * which event name, and a successful report takes the reported count off "uses" and stores the
 * date. The UsageTest fixture gives a test its own temporary state file, while the UsageReport
 * tests talk to a local TestServer. The offline-starts test at the end joins both halves in the
 * order a start needs: record, read what is pending, send, then mark as reported.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <thread>

#include "services/kavro_usage.h"
#include "test_server.h"

using kavro::report_activity;
using kavro::UsagePing;
using kavro::test::closed_port;
using kavro::test::read_file;
using kavro::test::TempDir;
using kavro::test::TestServer;
using kavro::test::write_file;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The process's time zone set to `tz` while the object lives, then the one before (or none).
class ScopedTimeZone {
 public:
  // The old value is copied into a string before setenv runs, because setenv may invalidate the
  // pointer that getenv returned. tzset makes the C library take up the new zone at once.
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  // A variable that was absent is removed again and not set to "", since the C library reads an
  // empty TZ as UTC and an unset one as the system's zone.
  ~ScopedTimeZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  // A copy would restore the old zone a second time, over whatever had been set by then.
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> old_;
};

// The date ("YYYY-MM-DD") at `t` on a clock `offset_s` seconds ahead of UTC.
std::string date_at(std::time_t t, long offset_s) {
  // Shifting the time and formatting it as UTC gives a zone's date without consulting TZ, so it is
  // an independent check of the code under test. For t = 36000 (10:00 UTC on 1970-01-01), an
  // offset of 50400 gives 86400, hence 1970-01-02, and an offset of -43200 gives -7200, hence
  // 1969-12-31.
  const std::time_t shifted = t + offset_s;
  struct ::tm utc {};
  ::gmtime_r(&shifted, &utc);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &utc);
  return buf;
}

// The members build on each other in declaration order: the state path needs the folder, the ping
// needs the path and the date needs the ping. The KAVROPro folder is not made here, so the first
// write has to create it.
class UsageTest : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path state = dir.path() / "KAVROPro" / ".usage_ping";
  UsagePing ping{state};
  std::string today = ping._today();
};

}  // namespace

TEST(UsageIdentifier, FortyTwoCharactersOfRandomHex) {
  // "KV" and eight groups of a dash with four digits make 2 + 8 * 5 = 42 characters. regex_match
  // demands that the whole string fits, so nothing may precede or follow.
  const std::regex form("KV(-[0-9A-F]{4}){8}");
  const std::string a = kavro::_new_device_id();
  const std::string b = kavro::_new_device_id();
  EXPECT_EQ(a.size(), 42u);
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_TRUE(std::regex_match(b, form)) << b;
  EXPECT_NE(a, b);
}

TEST_F(UsageTest, TodayIsTheLocalDate) {
  EXPECT_TRUE(std::regex_match(today, std::regex(R"(\d{4}-\d{2}-\d{2})"))) << today;
}

// The report is made once per local day: the date follows the time zone the program runs in. Two
// zones 26 hours apart (UTC+14 and UTC-12) are never on the same date; each has its own, and a
// report made today in one is due again in the other.
TEST_F(UsageTest, TheDayIsTheLocalDayOfTheTimeZone) {
  struct Zone {
    const char* tz;
    long offset_s;
  };
  // POSIX zone strings count the hours to add to local time to reach UTC, so their sign is the
  // reverse of the usual one: "<+14>-14" is 14 hours ahead of UTC.
  const Zone east{"<+14>-14", 14 * 3600};
  const Zone west{"<-12>+12", -12 * 3600};
  std::string days[2];
  for (int i = 0; i < 2; ++i) {
    const Zone& z = i == 0 ? east : west;
    SCOPED_TRACE(z.tz);
    const ScopedTimeZone zone(z.tz);
    // Midnight may pass while the date is being read, so the time is taken on both sides and
    // either date is accepted.
    const std::time_t before = std::time(nullptr);
    days[i] = ping._today();
    const std::time_t after = std::time(nullptr);
    EXPECT_TRUE(days[i] == date_at(before, z.offset_s) || days[i] == date_at(after, z.offset_s)) << days[i];
  }
  EXPECT_NE(days[0], days[1]);

  // With "installed" true, a report that is due is named "active" and not "first_run".
  write_file(state, R"({"uses": 1, "installed": true})");
  {
    const ScopedTimeZone zone(east.tz);
    ping.mark_reported("active", 1);
    EXPECT_EQ(ping.pending_event(), std::nullopt);
  }
  {
    const ScopedTimeZone zone(west.tz);
    // The west's date lies before the one just stored for the east. The report is due because the
    // dates differ, not because the stored one is older.
    EXPECT_EQ(ping.pending_event(), "active");
  }
}

TEST_F(UsageTest, FirstStartCreatesTheFolderAndWritesTheExactBytes) {
  // Members appear in the order they were first added, and later updates change them in place.
  // Here "uses" goes from 1 to 0 but stays in front, with "id", "nag", "last" and "installed"
  // after it.
  ping.record_use();
  EXPECT_EQ(read_file(state), R"({"uses": 1})");
  const std::string id = ping.device_id();
  EXPECT_EQ(ping.device_id(), id);  // stored, not made again
  EXPECT_EQ(read_file(state), R"({"uses": 1, "id": ")" + id + R"("})");
  ping.mark_donation_nag();
  ping.mark_reported("first_run", 1);
  EXPECT_EQ(read_file(state),
            R"({"uses": 0, "id": ")" + id + R"(", "nag": 1, "last": ")" + today + R"(", "installed": true})");
}

TEST_F(UsageTest, RewritesKeepUnknownMembersInPlaceAndEscapeToAscii) {
  write_file(state, "{\"x\": \"\xC3\xA9\xF0\x9F\x98\x80\", \"uses\": 2, \"y\": [1, {\"z\": null}]}\n");
  ping.record_use();
  EXPECT_EQ(read_file(state), R"({"x": "\u00e9\ud83d\ude00", "uses": 3, "y": [1, {"z": null}]})");
}

TEST_F(UsageTest, UnusableFilesReadAsEmpty) {
  // Valid JSON that is not an object, an empty file, a truncated object, a leading byte order mark
  // and invalid UTF-8 are all rejected whole. Several hold "uses": 4, so a partial read would show
  // up as a count of 4, or 5 after the next start. The byte order mark needs its own case because
  // the JSON library skips one by default.
  const char* cases[] = {"[1, 2]",
                         "7",
                         "\"text\"",
                         "",
                         "{\"uses\": 4",
                         "\xEF\xBB\xBF{\"uses\": 4}",
                         "{\"uses\": 4, \"x\": \"\xFF\"}"};
  for (const char* bytes : cases) {
    SCOPED_TRACE(bytes);
    write_file(state, bytes);
    EXPECT_EQ(ping._read_state(), UsagePing::Record::object());
    EXPECT_EQ(ping.pending_count(), 1);
    EXPECT_EQ(ping.pending_event(), "first_run");
    // The next write replaces the unusable content with a fresh record and does not fail on it or
    // append to it.
    ping.record_use();
    EXPECT_EQ(read_file(state), R"({"uses": 1})");
  }
  // A missing file reads the same as an unusable one.
  fs::remove(state);
  EXPECT_EQ(ping._read_state(), UsagePing::Record::object());
}

TEST_F(UsageTest, LaterDuplicateKeyCounts) {
  write_file(state, R"({"uses": 1, "nag": 0, "uses": 5})");
  EXPECT_EQ(ping.pending_count(), 5);
}

TEST_F(UsageTest, CountersFollowTheIntegerRule) {
  // One stored value and what three readers make of it: "uses" after one more start, the count to
  // report, and the reminder count.
  struct Case {
    const char* stored;  // JSON text of the stored value
    long long uses_after_record, pending, nag_count;
  };
  // Integers count as they are, true as 1, and negative or non-integer values as 0; 1e2 is 0 too,
  // since JSON parsers read an exponent as a floating-point number. The count to report is at
  // least 1, so -5 gives a pending 1, a reminder count of 0 and, after one start, "uses" 1. Values
  // beyond the signed 64-bit range are held at its maximum, and adding a start there stays at the
  // maximum and does not overflow.
  const Case cases[] = {
      {"-5", 1, 1, 0},
      {"2.5", 1, 1, 0},
      {"\"3\"", 1, 1, 0},
      {"null", 1, 1, 0},
      {"true", 2, 1, 1},
      {"false", 1, 1, 0},
      {"0", 1, 1, 0},
      {"7", 8, 7, 7},
      {"1e2", 1, 1, 0},
      {"[3]", 1, 1, 0},
      {"9223372036854775807", 9223372036854775807LL, 9223372036854775807LL, 9223372036854775807LL},
      {"18446744073709551615", 9223372036854775807LL, 9223372036854775807LL, 9223372036854775807LL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    // The same text goes into both counters, so one file tests the rule for each of them.
    write_file(state, std::string(R"({"uses": )") + c.stored + R"(, "nag": )" + c.stored + "}");
    EXPECT_EQ(ping.pending_count(), c.pending);
    EXPECT_EQ(ping.donation_nag_count(), c.nag_count);
    ping.record_use();
    EXPECT_EQ(ping._read_state()["uses"], c.uses_after_record);
  }
}

TEST_F(UsageTest, DonationReminderCount) {
  EXPECT_EQ(ping.donation_nag_count(), 0);
  // The argument is a limit that the count must stay below: 0 < 2 allows a reminder, 2 < 2 does
  // not.
  EXPECT_TRUE(ping.donation_nag_allowed(2));
  ping.mark_donation_nag();
  ping.mark_donation_nag();
  EXPECT_EQ(ping.donation_nag_count(), 2);
  EXPECT_FALSE(ping.donation_nag_allowed(2));
  // An unusable counter starts again from 0 before the increment, so both -1 and the string "2"
  // end as 1.
  write_file(state, R"({"nag": -1})");
  ping.mark_donation_nag();
  EXPECT_EQ(read_file(state), R"({"nag": 1})");
  write_file(state, R"({"nag": "2"})");
  ping.mark_donation_nag();
  EXPECT_EQ(read_file(state), R"({"nag": 1})");
}

TEST_F(UsageTest, IdentifierIsReplacedOnlyWhenUnusable) {
  // Any non-empty string is kept, even one without the generated form, so an installation does not
  // change its identity.
  write_file(state, R"({"id": "anything goes"})");
  EXPECT_EQ(ping.device_id(), "anything goes");
  // An empty string, a wrong type, null and a missing member each lead to a new identifier, which
  // must also reach the file, or the next call would make yet another.
  for (const char* stored : {R"({"id": ""})", R"({"id": 12})", R"({"id": null})", R"({"other": 1})"}) {
    SCOPED_TRACE(stored);
    write_file(state, stored);
    const std::string id = ping.device_id();
    EXPECT_EQ(id.size(), 42u);
    EXPECT_EQ(ping._read_state()["id"], id);
  }
}

TEST_F(UsageTest, PendingEvent) {
  struct Case {
    std::string stored;
    std::optional<std::string> event;
  };
  // The date is checked first: "last" equal to today means nothing is due, whatever "installed"
  // says. Otherwise "installed" picks the name by its truth value, where false, 0, null and empty
  // strings, arrays and objects count as not installed, and 1 or "yes" as installed.
  const Case cases[] = {
      {"{}", "first_run"},
      {R"({"last": ")" + today + R"("})", std::nullopt},  // reported today, even without "installed"
      {R"({"last": ")" + today + R"(", "installed": true})", std::nullopt},
      {R"({"last": "2000-01-01", "installed": true})", "active"},
      {R"({"last": "9999-12-31", "installed": true})", "active"},  // a date after today: due
      {R"({"installed": 1})", "active"},
      {R"({"installed": "yes"})", "active"},
      {R"({"installed": false})", "first_run"},
      {R"({"installed": 0})", "first_run"},
      {R"({"installed": ""})", "first_run"},
      {R"({"installed": []})", "first_run"},
      {R"({"installed": {}})", "first_run"},
      {R"({"installed": null})", "first_run"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    write_file(state, c.stored);
    EXPECT_EQ(ping.pending_event(), c.event);
  }
}

TEST_F(UsageTest, MarkReported) {
  write_file(state, R"({"uses": 5})");
  ping.mark_reported("active");  // without a count: "uses" goes to 0, "installed" is not added
  EXPECT_EQ(read_file(state), R"({"uses": 0, "last": ")" + today + R"("})");

  // With the reported count, starts recorded while the report was under way are kept.
  write_file(state, R"({"uses": 5, "installed": false})");
  // 5 recorded less 3 reported leaves 2. "installed" was already in the file, so it is overwritten
  // where it stands and "last" is appended after it.
  ping.mark_reported("first_run", 3);
  EXPECT_EQ(read_file(state), R"({"uses": 2, "installed": true, "last": ")" + today + R"("})");
  // 2 - 9 would be negative.
  ping.mark_reported("active", 9);
  EXPECT_EQ(ping._read_state()["uses"], 0);  // never below 0
}

TEST_F(UsageTest, FailedWritesAreIgnored) {
  // A plain file stands where the parent folder should be, so creating the folder and opening the
  // state file both fail. Unlike a permission bit, this also stops a test run as root.
  const fs::path blocked = dir.path() / "file-not-folder";
  write_file(blocked, "x");
  const UsagePing stuck(blocked / ".usage_ping");
  EXPECT_NO_THROW(stuck.record_use());
  EXPECT_NO_THROW(stuck.mark_donation_nag());
  EXPECT_NO_THROW(stuck.mark_reported("first_run", 1));
  // The start could not be stored, yet a report would still count the current one.
  EXPECT_EQ(stuck.pending_count(), 1);
  EXPECT_EQ(stuck.pending_event(), "first_run");
  const std::string a = stuck.device_id();
  EXPECT_EQ(a.size(), 42u);
  EXPECT_NE(stuck.device_id(), a);  // nothing stored, so a new one each time
}

TEST_F(UsageTest, ManyThreadsLoseNoStart) {
  constexpr int kThreads = 8, kEach = 25;
  {
    // The jthreads join when the vector goes out of scope, so the counters below are read after
    // the last write.
    std::vector<std::jthread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        // Since no object is shared between the threads, the protection against lost updates
        // cannot rest on a member of one instance.
        const UsagePing own(state);  // separate instances on the same path share the file
        for (int i = 0; i < kEach; ++i) {
          own.record_use();
          // The first thread also raises the reminder count at i = 0, 5, 10, 15 and 20, which is
          // 25 / 5 = 5 times. Both counters share one file, so a stale rewrite by one update could
          // lose the other.
          if (t == 0 && i % 5 == 0) own.mark_donation_nag();
        }
      });
  }
  EXPECT_EQ(ping._read_state()["uses"], kThreads * kEach);
  EXPECT_EQ(ping.donation_nag_count(), kEach / 5);
}

TEST_F(UsageTest, TwoProcessesLoseNoStart) {
  constexpr int kEach = 60;
  ping.record_use();  // the folder exists before the fork
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const UsagePing own(state);
    // _exit skips destructors and exit handlers. A normal return would run the fixture's clean-up
    // in the child and delete the folder the parent is still writing to.
    for (int i = 0; i < kEach; ++i) own.record_use();
    ::_exit(0);
  }
  for (int i = 0; i < kEach; ++i) ping.record_use();
  int status = 0;
  // Waiting for the child before reading makes the total final: 1 + 2 * 60 = 121.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ping._read_state()["uses"], 1 + 2 * kEach);
}

TEST(UsagePlatform, IsLinux) { EXPECT_EQ(kavro::usage_platform(), "linux"); }

TEST(UsageReport, PostsTheExactBodyAndHeaders) {
  TestServer server;
  server.route_one("/kavro/counter.php", {{"status", 204}, {"body", ""}});
  const std::string id = "KV-0123-4567-89AB-CDEF-0123-4567-89AB-CDEF";
  // The four calls cover a full report, the default arguments, a negative count and a zero count.
  // Counts below 1 are sent as 1, and an empty identifier leaves "id" out of the body.
  EXPECT_TRUE(report_activity(server.trust(), server.url("/kavro/counter.php"), "1.0.0", "first_run", id, 4));
  EXPECT_TRUE(report_activity(server.trust(), server.url("/kavro/counter.php"), "1.0.0"));  // the defaults
  EXPECT_TRUE(report_activity(server.trust(), server.url("/kavro/counter.php"), "1.0.0", "active", "", -3));
  EXPECT_TRUE(
      report_activity(server.trust(), server.url("/kavro/counter.php"), "v\xC3\xA9", "active", "", 0));

  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 4u);
  const std::string expected[] = {
      R"({"event": "first_run", "version": "1.0.0", "platform": "linux", "count": 4, "id": ")" + id + R"("})",
      R"({"event": "active", "version": "1.0.0", "platform": "linux", "count": 1})",
      R"({"event": "active", "version": "1.0.0", "platform": "linux", "count": 1})",
      R"({"event": "active", "version": "v\u00e9", "platform": "linux", "count": 1})",
  };
  for (std::size_t i = 0; i < reqs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(reqs[i].method, "POST");
    EXPECT_EQ(reqs[i].path, "/kavro/counter.php");
    EXPECT_EQ(reqs[i].body, expected[i]);
    EXPECT_EQ(reqs[i].header("Content-Type"), "application/json");
    EXPECT_EQ(reqs[i].header("User-Agent"), "KAVROPro-Usage-Reporter");
    EXPECT_EQ(reqs[i].header("Content-Length"), std::to_string(expected[i].size()));
    EXPECT_EQ(reqs[i].header("Expect"), "");
  }
}

TEST(UsageReport, OnlyTwoHundredsSucceed) {
  TestServer server;
  struct Case {
    const char* name;
    json response;
    bool ok;
  };
  const Case cases[] = {
      {"200 with an error body", {{"status", 200}, {"body", R"({"error": "bad"})"}}, true},
      {"201", {{"status", 201}}, true},
      {"299", {{"status", 299}}, true},
      {"302", {{"status", 302}, {"headers", {{"Location", "/elsewhere"}}}}, false},
      {"404", {{"status", 404}}, false},
      {"500", {{"status", 500}}, false},
      // Only the status counts; the body is never read.
      {"200 cut short after its head",
       {{"status", 200}, {"body", "0123456789"}, {"drop_after", 0}, {"content_length", 10}},
       true},
      {"connection dropped before any answer",
       {{"status", 200}, {"delay", 0}, {"drop_before_head", true}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case's index, taken from its address in the array, gives it a path of its own, /r0 to
    // /r7. This works because c is a reference; a copy would not lie inside the array.
    const std::string path = "/r" + std::to_string(&c - cases);
    server.route_one(path, c.response);
    EXPECT_EQ(report_activity(server.trust(), server.url(path), "1.0.0"), c.ok);
  }
}

TEST(UsageReport, NothingIsSentWithoutAUsableAddress) {
  TestServer server;
  server.route_one("/c", {{"status", 200}});
  // Host, port and path match a route the server does answer, so the refusals below come from the
  // form of the address and not from a missing target.
  const std::string authority = "127.0.0.1:" + std::to_string(server.port());
  EXPECT_FALSE(report_activity("", "1.0.0"));
  EXPECT_FALSE(report_activity(server.trust(), "http://" + authority + "/c", "1.0.0"));
  EXPECT_FALSE(report_activity(server.trust(), "https://me:pw@" + authority + "/c", "1.0.0"));
  EXPECT_FALSE(report_activity(server.trust(), server.rogue_url("/c"), "1.0.0"));
  // Checked before the closed-port call, which aims at another port and tests a failed connection.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(
      report_activity(server.trust(), "https://127.0.0.1:" + std::to_string(closed_port()) + "/c", "1.0.0"));
}

TEST(UsageReport, TimeOutFails) {
  TestServer server;
  server.route_one("/slow", {{"status", 204}, {"delay", 5}});
  // The wait of 0.5 s ends well before the delayed answer is due.
  EXPECT_FALSE(report_activity(server.trust(), server.url("/slow"), "1.0.0", "active", "", 1, 0.5));
}

// Without a wait of its own a report waits 3 s for its answer: not less, and not much more.
TEST(UsageReport, TheDefaultTimeOutIsThreeSeconds) {
  TestServer server;
  server.route_one("/held", {{"status", 204}, {"hang_before_head", true}});
  // The steady clock is not moved by changes to the system time, so the measured span holds. The
  // lower bound of 2.95 leaves a little room for timer rounding under 3 s.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(report_activity(server.trust(), server.url("/held"), "1.0.0"));
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took.count(), 2.95);
  EXPECT_LT(took.count(), 9.0);  // generous for a loaded machine
}

// Drives the state and the report as the window does at each start.
TEST(UsageReport, AStopEndsAHeldReportAsNotMade) {
  TestServer server;
  server.route_one("/held", {{"status", 204}, {"hang_before_head", true}});
  // Starts as true so that the check below can pass only through the value the call returns.
  bool sent = true;
  const auto start = std::chrono::steady_clock::now();
  {
    kavro::test::StopOnRequest stop(server, 1);
    // The report's own wait is 30 s, twice the 15 s allowed below, so an end within that limit
    // cannot come from the time-out.
    sent = report_activity(server.trust(), server.url("/held"), "1.0.0", "active", "", 1, 30.0, stop.hook());
    EXPECT_TRUE(stop.reached());
  }
  EXPECT_FALSE(sent);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));  // not the time-out
}

TEST_F(UsageTest, OfflineStartsAreSentTogetherOnceOnline) {
  TestServer server;
  server.route_one("/kavro/counter.php", {{"status", 204}});
  const std::string offline = "https://127.0.0.1:" + std::to_string(closed_port()) + "/kavro/counter.php";
  const std::string online = server.url("/kavro/counter.php");

  // One start: returns whether a report was attempted.
  const auto start = [&](const std::string& url) {
    // A new object for each start means that whatever carries over has to come from the file, as
    // between two runs of a program.
    const UsagePing usage(state);
    // Recorded before the count is read, so that the report includes the current start.
    usage.record_use();
    const std::string id = usage.device_id();
    const std::optional<std::string> event = usage.pending_event();
    if (!event) return false;
    const long long count = usage.pending_count();
    // Marking only after success is what lets failed starts add up: the count and the "first_run"
    // event stay pending until a report gets through.
    if (report_activity(server.trust(), url, "1.0.0", *event, id, count)) usage.mark_reported(*event, count);
    return true;
  };
  // These leave "uses" at 1, 2 and 3. The online start makes it 4, reports 4 and brings it to 0,
  // and the second online start of the day records 1 without sending.
  EXPECT_TRUE(start(offline));
  EXPECT_TRUE(start(offline));
  EXPECT_TRUE(start(offline));
  const std::string id = ping.device_id();
  EXPECT_TRUE(start(online));
  EXPECT_FALSE(start(online));  // a second start the same day sends nothing

  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body,
            R"({"event": "first_run", "version": "1.0.0", "platform": "linux", "count": 4, "id": ")" + id +
                R"("})");
  EXPECT_EQ(read_file(state),
            R"({"uses": 1, "id": ")" + id + R"(", "last": ")" + today + R"(", "installed": true})");

  // The next day (simulated by an older "last"): an "active" report with the starts since.
  auto record = ping._read_state();
  // "installed" stays true in the record, so the event due is now "active".
  record["last"] = "2000-01-01";
  ping._write_state(record);
  // The helper returns true for an attempt, even a failed one. "uses" goes from 1 to 2 here and to
  // 3 with the online start, which reports 3.
  EXPECT_TRUE(start(offline));
  EXPECT_TRUE(start(online));
  const auto after = server.requests();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(
      after[1].body,
      R"({"event": "active", "version": "1.0.0", "platform": "linux", "count": 3, "id": ")" + id + R"("})");
  EXPECT_EQ(ping._read_state()["uses"], 0);
}
