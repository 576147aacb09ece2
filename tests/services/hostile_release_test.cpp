// A hostile release server on 127.0.0.1 (nested JSON, long texts,
// interim answers, trickling bodies, oversized and empty packages) at the service level. Each row
// checks the outcome (absent, failure or bounded) and a generous time bound. The bounds that would
// take long in a test (1 GiB, 30 s, 6 x) are injected small; their defaults are pinned here too.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>

#include "services/https_client.h"
#include "services/kavro_updater.h"
#include "services/kavro_usage.h"
#include "services/release_download.h"
#include "test_server.h"
#include "util/text_excerpt.h"

using kavro::DownloadLimits;
using kavro::KAVROUpdater;
using kavro::test::pattern_bytes;
using kavro::test::read_file;
using kavro::test::TempDir;
using kavro::test::TestServer;
using nlohmann::json;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string nested(int depth, const std::string& inner = "1") {
  return std::string(static_cast<std::size_t>(depth), '[') + inner +
         std::string(static_cast<std::size_t>(depth), ']');
}

std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

struct Download {
  std::optional<fs::path> written;
  std::string error;
  double seconds = 0;
};

// A download trusting `trust` for the server's certificate.
Download download(const kavro::HttpTrust& trust, const std::string& url, const fs::path& destination,
                  const DownloadLimits& limits, const std::function<void(int)>& progress = {}) {
  Download out;
  const auto start = Clock::now();
  try {
    out.written = kavro::download_release(url, destination, progress, {}, limits, trust);
  } catch (const std::runtime_error& e) {
    out.error = e.what();
  }
  out.seconds = seconds_since(start);
  return out;
}

// Limits a test can reach in a second.
DownloadLimits quick_limits() {
  DownloadLimits l;
  l.max_bytes = 100000;
  l.read_timeout = 2.0;
  l.min_bytes = 1024;
  l.min_window = 1.0;
  return l;
}

}  // namespace

TEST(HostileRelease, DefaultsArePinned) {
  EXPECT_EQ(kavro::kHttpDeadlineFactor, 6.0);
  EXPECT_EQ(KAVROUpdater().deadline_factor, 6.0);
  const DownloadLimits d;
  EXPECT_EQ(d.max_bytes, std::uint64_t{1024} * 1024 * 1024);
  EXPECT_EQ(d.read_timeout, 30.0);
  EXPECT_EQ(d.min_bytes, 1024u);
  EXPECT_EQ(d.min_window, 30.0);
  EXPECT_EQ(KAVROUpdater::kMaxBodyBytes, 1024u * 1024u);
  EXPECT_EQ(kavro::kMaxVersionBytes, 64u);
  EXPECT_EQ(kavro::kMaxPackageUrlBytes, 8192u);
}

// The metadata rows: each body is served to the check, which must come back (absent or present)
// within the time bound.
TEST(HostileRelease, MetadataRows) {
  TestServer server;
  const std::string notes(265 * 1000, 'n');
  struct Row {
    std::string name;
    json reply;
    bool present;
  };
  const std::vector<Row> rows{
      {"nested version", {{"body", "{\"version\": " + nested(100000) + "}"}}, false},
      {"nested url",
       {{"body", "{\"version\": \"9.0\", \"url\": " + nested(100000, "\"https://a/b.zip\"") + "}"}},
       false},
      {"nested extra member", {{"body", "{\"version\": \"9.0\", \"x\": " + nested(100000) + "}"}}, false},
      {"64 levels", {{"body", "{\"version\": \"9.0\", \"x\": " + nested(63) + "}"}}, true},
      {"65 levels", {{"body", "{\"version\": \"9.0\", \"x\": " + nested(64) + "}"}}, false},
      {"8000-character version", {{"body", json({{"version", std::string(8000, '9')}}).dump()}}, false},
      {"64-byte version", {{"body", json({{"version", std::string(64, '9')}}).dump()}}, true},
      {"65-byte version", {{"body", json({{"version", std::string(65, '9')}}).dump()}}, false},
      {"265 KB of notes", {{"body", json({{"version", "9.0"}, {"notes", notes}}).dump()}}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    server.route_one("/r.json", row.reply);
    const auto start = Clock::now();
    const std::optional<json> info = KAVROUpdater(server.url("/r.json"), "1.0", server.trust()).check(5.0);
    EXPECT_LT(seconds_since(start), 30.0);
    EXPECT_EQ(info.has_value(), row.present);
    if (info && info->contains("notes")) {
      const std::string shown = kavro::text_excerpt((*info)["notes"].get<std::string>(), 2000, 30);
      EXPECT_EQ(shown, std::string(2000, 'n') + "\xE2\x80\xA6");
    }
  }
}

// A body of exactly 1 MiB is taken, one byte more is not, with and without a Content-Length.
TEST(HostileRelease, MetadataBodyOfExactlyOneMebibyte) {
  TestServer server;
  const std::string head = "{\"version\": \"9.0\", \"pad\": \"";
  const auto body_of = [&](std::size_t size) {
    return head + std::string(size - head.size() - 2, 'p') + "\"}";
  };
  for (const bool with_length : {true, false}) {
    for (const std::size_t size : {KAVROUpdater::kMaxBodyBytes, KAVROUpdater::kMaxBodyBytes + 1}) {
      SCOPED_TRACE(std::to_string(size) + (with_length ? " with a length" : " without one"));
      json reply = {{"body", body_of(size)}};
      if (!with_length) reply["content_length"] = nullptr;
      server.route_one("/m.json", reply);
      const bool present = KAVROUpdater(server.url("/m.json"), "1.0", server.trust()).fetch(5.0).has_value();
      EXPECT_EQ(present, size == KAVROUpdater::kMaxBodyBytes);
    }
  }
}

// "100 Continue" every second does not hold the check nor the report: the interim answers are no
// activity, so the time-out ends them.
TEST(HostileRelease, InterimAnswersDoNotResetTheClock) {
  TestServer server;
  // 50 s of interim answers, then the answer; the whole-call bound is far (40 s) so that only the
  // inactivity time-out (1 s) can end them early.
  const json reply = {{"interim_count", 200}, {"interim_every", 0.25}, {"body", "{\"version\": \"9.0\"}"}};
  server.route_one("/r.json", reply);
  server.route_one("/ping", {{"interim_count", 200}, {"interim_every", 0.25}, {"status", 204}, {"body", ""}});
  KAVROUpdater updater(server.url("/r.json"), "1.0", server.trust());
  updater.deadline_factor = 40.0;
  auto start = Clock::now();
  EXPECT_FALSE(updater.fetch(1.0).has_value());
  EXPECT_LT(seconds_since(start), 20.0);
  start = Clock::now();
  EXPECT_THROW(kavro::https_post_json(server.url("/ping"), "t", "{}", 1.0, {}, 40.0, server.trust()),
               kavro::HttpError);
  EXPECT_LT(seconds_since(start), 20.0);
  // The report as the program sends it ends too (within 6 x its time-out at the latest).
  start = Clock::now();
  EXPECT_FALSE(kavro::report_activity(server.trust(), server.url("/ping"), "1.0", "active", "", 1, 1.0));
  EXPECT_LT(seconds_since(start), 30.0);
  // A few interim answers before a prompt answer are fine.
  server.route_one("/ok.json",
                   {{"interim_count", 2}, {"interim_every", 0.1}, {"body", "{\"version\": \"9.0\"}"}});
  EXPECT_TRUE(KAVROUpdater(server.url("/ok.json"), "1.0", server.trust()).fetch(2.0).has_value());
}

// A body that keeps moving, one byte at a time, but would last for ever ends at the deadline: the
// factor × the time-out in all.
TEST(HostileRelease, TricklingMetadataEndsAtTheDeadline) {
  TestServer server;
  server.route_one(
      "/r.json", {{"body", "{\"version\": \"9.0\"," + std::string(1000, ' ') + "}"}, {"trickle_every", 0.1}});
  KAVROUpdater updater(server.url("/r.json"), "1.0", server.trust());
  updater.deadline_factor = 3.0;  // 3 s for a time-out of 1 s; the body would take 100 s
  const auto start = Clock::now();
  EXPECT_FALSE(updater.fetch(1.0).has_value());
  const double took = seconds_since(start);
  EXPECT_GT(took, 2.5);
  EXPECT_LT(took, 40.0);
}

// Every byte restarts the inactivity clock: a body lasting several time-outs but moving all the
// time is read whole.
TEST(HostileRelease, ABodyThatKeepsMovingOutlastsTheTimeOut) {
  TestServer server;
  server.route_one("/slow", {{"body", std::string(40, 'x')}, {"trickle_every", 0.1}});
  const auto start = Clock::now();
  const kavro::HttpResponse r =
      kavro::https_get(server.url("/slow"), "t", 1.5, 1000, {}, 40.0, server.trust());
  EXPECT_EQ(r.body, std::string(40, 'x'));
  EXPECT_GT(seconds_since(start), 3.0);  // twice the 1.5 s time-out
}

// The download: a one-byte-a-second body fails on the minimum progress rule, oversized and empty
// packages fail, and none leaves a file.
TEST(HostileRelease, DownloadRows) {
  TestServer server;
  TempDir dir;
  const DownloadLimits limits = quick_limits();
  struct Row {
    std::string name;
    json reply;
    bool ok;
    double bound;
  };
  const std::size_t max = limits.max_bytes;
  const std::vector<Row> rows{
      {"trickle", {{"body_size", 5000}, {"trickle_every", 0.01}, {"content_length", nullptr}}, false, 30.0},
      {"limit + 1 with a length", {{"body_size", max + 1}}, false, 30.0},
      {"limit + 1 without a length", {{"body_size", max + 1}, {"content_length", nullptr}}, false, 30.0},
      {"limit with a length", {{"body_size", max}}, true, 30.0},
      {"limit without a length", {{"body_size", max}, {"content_length", nullptr}}, true, 30.0},
      {"Content-Length 0", {{"body", ""}}, false, 30.0},
      {"204", {{"status", 204}, {"body", ""}, {"content_length", nullptr}}, false, 30.0},
      {"204 with a length", {{"status", 204}, {"body", ""}}, false, 30.0},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    server.route_one("/p.zip", row.reply);
    const std::string name = "p" + std::to_string(n++) + ".zip";
    const Download d = download(server.trust(), server.url("/p.zip"), dir.path() / name, limits);
    EXPECT_LT(d.seconds, row.bound);
    if (row.ok) {
      EXPECT_EQ(d.error, "");
      EXPECT_EQ(read_file(dir.path() / name), pattern_bytes(max));
      fs::remove(dir.path() / name);
    } else {
      EXPECT_NE(d.error, "");
    }
    EXPECT_TRUE(entries(dir.path()).empty());
  }
}

// The slow-transfer rule counts bytes per window: enough bytes in each window pass, however long
// the whole download runs (here several windows and read time-outs).
TEST(HostileRelease, ADownloadMovingEnoughIsNotTooSlow) {
  TestServer server;
  TempDir dir;
  DownloadLimits limits = quick_limits();
  limits.read_timeout = 0.5;
  limits.min_bytes = 100;  // per second; the server sends several hundred
  server.route_one("/p.zip", {{"body_size", 3000}, {"trickle_every", 0.001}});
  const Download d = download(server.trust(), server.url("/p.zip"), dir.path() / "p.zip", limits);
  EXPECT_EQ(d.error, "");
  EXPECT_EQ(read_file(dir.path() / "p.zip"), pattern_bytes(3000));
}

// A file of the destination's name made while the download runs (here from the progress callback,
// after the destination was chosen and before the rename) is never replaced: the package takes the
// next free name.
TEST(HostileRelease, ANameTakenDuringTheDownloadIsNotOverwritten) {
  TestServer server;
  TempDir dir;
  server.route_one("/p.zip", {{"body_size", 200000}});
  const fs::path dest = dir.path() / "p.zip";
  bool made = false;
  const Download d = download(server.trust(), server.url("/p.zip"), dest, DownloadLimits{}, [&](int) {
    if (made) return;
    made = true;
    std::ofstream(dest, std::ios::binary) << "mine";
  });
  ASSERT_TRUE(made);
  ASSERT_EQ(d.error, "");
  EXPECT_EQ(read_file(dest), "mine");
  ASSERT_TRUE(d.written);
  EXPECT_EQ(d.written->filename(), "p (1).zip");
  EXPECT_EQ(read_file(*d.written), pattern_bytes(200000));
  EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"p.zip", "p (1).zip"}));
}

// C1 controls are dropped from a file name, U+00A0 (the first character after them) is kept.
TEST(HostileRelease, CControlsLeaveTheNameButNoBreakSpaceStays) {
  TempDir dir;
  const fs::path p = kavro::_tujuan_unduhan(
      "https://h.example/f/a\xC2\x80"
      "b\xC2\x9F"
      "c\xC2\xA0"
      "d.zip",
      "1", dir.path());
  EXPECT_EQ(p.filename().string(),
            "abc\xC2\xA0"
            "d.zip");
}

// Without an absolute folder (no home folder) no destination is chosen.
TEST(HostileRelease, NoDestinationWithoutAnAbsoluteFolder) {
  for (const char* folder : {"", "Downloads", "."}) {
    SCOPED_TRACE(folder);
    EXPECT_THROW(kavro::_tujuan_unduhan("https://h.example/a.zip", "1", folder), std::runtime_error);
  }
}

// Package addresses of storage services run to several kilobytes with their tokens: up to 8 KiB
// (8,192 bytes) one counts, for either key; a longer one counts as none, so "download_url" applies.
TEST(HostileRelease, OverLongUrlIsNoUrl) {
  const auto address = [](std::size_t size) {
    const std::string base = "https://h.example/p.zip?sig=";
    return base + std::string(size - base.size(), 'a');
  };
  const std::string fine = "https://h/d.zip";
  struct Row {
    const char* name;
    json info;
    std::string url;
  };
  const Row rows[] = {
      {"6,000-byte url", {{"url", address(6000)}, {"download_url", fine}}, address(6000)},
      {"6,000-byte download_url", {{"download_url", address(6000)}}, address(6000)},
      {"8 KiB url", {{"url", address(8192)}, {"download_url", fine}}, address(8192)},
      {"8 KiB download_url", {{"url", ""}, {"download_url", address(8192)}}, address(8192)},
      {"8 KiB + 1 url", {{"url", address(8193)}, {"download_url", fine}}, fine},
      {"20,000-byte url", {{"url", address(20000)}, {"download_url", fine}}, fine},
      {"20,000-byte url alone", {{"url", address(20000)}}, ""},
      {"20,000-byte download_url", {{"download_url", address(20000)}}, ""},
      {"both too long", {{"url", address(20000)}, {"download_url", address(8193)}}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(kavro::release_package_url(row.info), row.url);
  }
  // A value nested deeper than any outside value may be is no address either (built here, since
  // parsing would refuse it).
  json deep = json::array();
  json* inner = &deep;
  for (int i = 0; i < 100000; ++i) {
    inner->push_back(json::array());
    inner = &inner->back();
  }
  json info = {{"download_url", "https://h/d.zip"}};
  info["url"] = std::move(deep);
  EXPECT_EQ(kavro::release_package_url(info), "https://h/d.zip");
}
