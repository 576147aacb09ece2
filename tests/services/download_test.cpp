/*
 * Runs the release download against a local test server and a temporary folder. The path under
 * test starts with an address picked from release metadata, turns it into a free file name,
 * fetches it into a ".part" file, syncs that and renames it. Most download tests go through
 * run_download(), which turns a thrown error into text, so success and failure can both be
 * compared with the folder's contents. Tests whose stop depends on progress call
 * download_release() directly, because their two callbacks must share state.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <atomic>
#include <chrono>
#include <fstream>
#include <set>

#include "services/release_download.h"
#include "test_server.h"
#include "util/atomic_file.h"

using kavro::_tujuan_unduhan;  // NOLINT(bugprone-reserved-identifier): the established name, kept
using kavro::download_release;
using kavro::release_package_url;
using kavro::test::pattern_bytes;
using kavro::test::read_file;
using kavro::test::TempDir;
using kavro::test::TestServer;
using kavro::test::write_file;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The names in a folder.
std::set<std::string> entries(const fs::path& dir) {
  // Lists what the folder holds, dangling links included, since nothing is followed. The set drops
  // the iterator's unspecified order, so a comparison proves that no extra file, such as a
  // leftover ".part", is there.
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// What one download left behind: a path on success or the error text on failure. Progress gathered
// before a failure is kept too.
struct Outcome {
  std::optional<fs::path> written;
  std::string error;
  std::vector<int> progress;
};

// A download trusting `trust` for the server's certificate.
Outcome run_download(
    const kavro::HttpTrust& trust, const std::string& url, const fs::path& destination,
    const std::function<bool()>& stop = [] { return false; }) {
  // Only std::runtime_error becomes text; an exception of another type escapes and fails the test,
  // so this also pins down the error type callers may rely on.
  Outcome out;
  try {
    out.written = download_release(
        url, destination, [&](int p) { out.progress.push_back(p); }, stop, kavro::DownloadLimits{}, trust);
  } catch (const std::runtime_error& e) {
    out.error = e.what();
  }
  return out;
}

}  // namespace

TEST(ReleaseUrl, UrlThenDownloadUrl) {
  // "url" wins when it holds text. An empty string, null or a missing key falls through to
  // "download_url"; if that is not usable text either, or the metadata is not an object, the
  // answer is an empty string and not an exception.
  const std::pair<json, std::string> cases[] = {
      {{{"download_url", "https://a/d.zip"}}, "https://a/d.zip"},
      {{{"url", "https://a/u.zip"}, {"download_url", "https://a/d.zip"}}, "https://a/u.zip"},
      {{{"url", ""}, {"download_url", "https://a/d.zip"}}, "https://a/d.zip"},
      {{{"url", nullptr}, {"download_url", "https://a/d.zip"}}, "https://a/d.zip"},
      {{{"version", "1.0"}}, ""},
      {{{"url", ""}, {"download_url", false}}, ""},
      {json::array(), ""},
  };
  for (const auto& [info, url] : cases) {
    SCOPED_TRACE(info.dump());
    EXPECT_EQ(release_package_url(info), url);
  }
}

TEST(Destination, NamesFromTheAddress) {
  TempDir dir;
  struct Case {
    std::string url, version, name;
  };
  const Case cases[] = {
      {"https://h.example/files/app-2.0.zip", "2.0", "app-2.0.zip"},
      {"https://h.example/files/app-2.0.zip?token=1#frag", "", "app-2.0.zip"},
      {"https://h.example/files/app;type=a", "", "app"},
      {"https://h.example/files/my%20app.zip", "", "my%20app.zip"},
      {"https://h.example/files/", "1.2.0", "KAVRO-Pro-1.2.0.zip"},
      {"https://h.example", "1.2.0", "KAVRO-Pro-1.2.0.zip"},
      {"https://h.example?x=/y.zip", "", "KAVRO-Pro-.zip"},
      {"https://h.example/files/", "", "KAVRO-Pro-.zip"},
      {"https://h.example/a\\b\\c.zip", "", "c.zip"},
      // Traversal and dot files stay inside the folder.
      {"https://h.example/a/..%2F..%2Fevil.zip", "", "%2F..%2Fevil.zip"},
      {"https://h.example/a/../", "", "KAVRO-Pro-.zip"},
      {"https://h.example/a/..", "", "KAVRO-Pro-.zip"},
      {"https://h.example/../../etc/passwd", "", "passwd"},
      {"https://h.example/.bashrc", "", "bashrc"},
      {"https://h.example/...", "", "KAVRO-Pro-.zip"},
      {"https://h.example/a/", "../../x/1.0", "KAVRO-Pro-....x1.0.zip"},
      {"https://h.example/a/", "1.0 beta/\x01;rm", "KAVRO-Pro-1.0betarm.zip"},
      {"https://h.example/a\x01\x1f\x7f"
       "b.zip",
       "", "ab.zip"},
      {"https://h.example/\xC2\x85x.zip", "", "x.zip"},
      {"https://h.example/caf\xC3\xA9.zip", "", "caf\xC3\xA9.zip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const fs::path dest = _tujuan_unduhan(c.url, c.version, dir.path());
    // The parent must be exactly the given folder for every row, whatever separators or dots the
    // address or version carried.
    EXPECT_EQ(dest.parent_path(), dir.path());
    EXPECT_EQ(dest.filename().string(), c.name);
  }
  EXPECT_TRUE(entries(dir.path()).empty());  // only tested, nothing created
}

TEST(Destination, LongNamesAreCutKeepingTheSuffix) {
  TempDir dir;
  const std::string stem(300, 'a');
  const fs::path dest = _tujuan_unduhan("https://h.example/" + stem + ".tar.gz", "", dir.path());
  // The limit is 200 bytes including the suffix, and only the last suffix counts: ".gz" takes 3,
  // leaving 197 letters, and ".tar" is lost with the rest of the stem.
  EXPECT_EQ(dest.filename().string(), std::string(200 - 3, 'a') + ".gz");
  // A cut never splits a UTF-8 sequence.
  std::string wide;
  // Each character here takes two bytes, so the stem is 300 bytes long and has to be cut.
  for (int i = 0; i < 150; ++i) wide += "\xC3\xA9";
  const std::string cut =
      _tujuan_unduhan("https://h.example/" + wide + ".zip", "", dir.path()).filename().string();
  EXPECT_LE(cut.size(), 200u);
  EXPECT_EQ(cut.substr(cut.size() - 4), ".zip");
  // ".zip" is 4 bytes and each whole character 2, so an odd length would mean that half a
  // character was left.
  EXPECT_EQ(cut.size() % 2, 0u);
  const std::string version(300, '9');
  const std::string fallback = _tujuan_unduhan("https://h.example/", version, dir.path()).filename().string();
  // The fallback name is cut by the same rule: the prefix, 300 digits and ".zip" exceed the limit,
  // and with one-byte characters the result fills all 200 bytes.
  EXPECT_EQ(fallback.size(), 200u);
  EXPECT_EQ(fallback.substr(fallback.size() - 4), ".zip");
}

TEST(Destination, TakenNamesMoveToTheNextCounter) {
  TempDir dir;
  const fs::path& d = dir.path();
  const std::string url = "https://h.example/files/app-2.0.zip";
  // Each step below occupies the name just returned, each time with another kind of entry, and
  // expects the counter to move on by one.
  EXPECT_EQ(_tujuan_unduhan(url, "", d), d / "app-2.0.zip");
  write_file(d / "app-2.0.zip", "x");
  EXPECT_EQ(_tujuan_unduhan(url, "", d), d / "app-2.0 (1).zip");
  fs::create_directory(d / "app-2.0 (1).zip");
  EXPECT_EQ(_tujuan_unduhan(url, "", d), d / "app-2.0 (2).zip");
  fs::create_symlink(d / "missing-target", d / "app-2.0 (2).zip");  // a dangling link counts as taken
  EXPECT_EQ(_tujuan_unduhan(url, "", d), d / "app-2.0 (3).zip");
  write_file(d / "app-2.0 (3).zip.part", "");  // a download in progress
  EXPECT_EQ(_tujuan_unduhan(url, "", d), d / "app-2.0 (4).zip");

  struct Case {
    std::string name, next;
  };
  // The counter goes before the last suffix, or at the end when there is none. A counter already
  // in the name is treated as ordinary text: "v (1).zip" becomes "v (1) (1).zip", not "v (2).zip".
  const Case suffixes[] = {
      {"pkg.tar.gz", "pkg.tar (1).gz"}, {"setup", "setup (1)"}, {"v (1).zip", "v (1) (1).zip"}};
  for (const auto& c : suffixes) {
    write_file(d / c.name, "x");
    EXPECT_EQ(_tujuan_unduhan("https://h.example/" + c.name, "", d).filename().string(), c.next);
  }
}

TEST(Download, ProgressPerBlockAndTheCompleteFile) {
  TestServer server;
  TempDir dir;
  server.route_one("/files/app-2.0.zip", {{"body_size", 150000}});
  const fs::path dest = _tujuan_unduhan(server.url("/files/app-2.0.zip"), "2.0", dir.path());
  const Outcome out = run_download(server.trust(), server.url("/files/app-2.0.zip"), dest);
  ASSERT_EQ(out.error, "");
  EXPECT_EQ(out.written, dir.path() / "app-2.0.zip");
  // One report per 65,536-byte block, rounded down: 65,536 of 150,000 is 43.7 %, 131,072 is 87.4
  // %, and the short last block completes it.
  EXPECT_EQ(out.progress, (std::vector<int>{43, 87, 100}));
  EXPECT_EQ(read_file(dir.path() / "app-2.0.zip"), pattern_bytes(150000));
  EXPECT_EQ(entries(dir.path()), std::set<std::string>{"app-2.0.zip"});
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "app-2.0.zip").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0u);  // never executable

  const auto reqs = server.requests();
  // A single request: the length comes from the answer itself, with no separate query beforehand.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("User-Agent"), "KAVRO Pro/1.0.0");
}

TEST(Download, NoPercentWithoutALength) {
  TestServer server;
  TempDir dir;
  // The two answers are served in order to successive requests for the same path: first a body
  // sent without a length, then an empty one that declares length 0.
  server.route("/a.zip", json::array({{{"body_size", 70000}, {"content_length", nullptr}},
                                      {{"body", ""}, {"content_length", 0}}}));
  const Outcome first = run_download(server.trust(), server.url("/a.zip"), dir.path() / "a.zip");
  ASSERT_EQ(first.error, "");
  EXPECT_TRUE(first.progress.empty());
  EXPECT_EQ(read_file(dir.path() / "a.zip"), pattern_bytes(70000));
  // A 0-byte package is a failure: see HostileRelease for the rows.
  const Outcome empty = run_download(server.trust(), server.url("/a.zip"), dir.path() / "b.zip");
  EXPECT_NE(empty.error, "");
  EXPECT_TRUE(empty.progress.empty());
  EXPECT_FALSE(fs::exists(dir.path() / "b.zip"));
}

// The package reaches the disk before it gets its name: one sync, of the complete ".part" file,
// while the final name does not exist yet; that very file is then renamed to it.
namespace package_sync {
// Filled in by count(), a plain function that has no other place to leave its findings. The test
// sets final_name before installing the hook, because count() looks for that path.
std::atomic<int> calls{0};
ino_t inode = 0;
// No real file has this size, so a failed fstat() cannot pass for a measured one.
off_t size = -1;
fs::path final_name;
bool named_then = true;
// Takes the place of the sync call and records the file as it is at that moment, then still
// performs the real fsync() and passes on its result, so the download goes on as usual.
int count(int fd) {
  ++calls;
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    inode = st.st_ino;
    size = st.st_size;
  }
  named_then = fs::exists(final_name);
  return ::fsync(fd);
}
}  // namespace package_sync

TEST(Download, TheCompletePackageIsSyncedBeforeItsRename) {
  TestServer server;
  TempDir dir;
  server.route_one("/pkg.zip", {{"body_size", 150000}});
  package_sync::final_name = dir.path() / "pkg.zip";
  package_sync::calls = 0;
  const kavro::SyncHook before = kavro::set_sync_hook(&package_sync::count);
  const Outcome out = run_download(server.trust(), server.url("/pkg.zip"), dir.path() / "pkg.zip");
  // Put back before the first ASSERT, which would leave the test early and keep the hook installed
  // for the tests that follow.
  kavro::set_sync_hook(before);
  ASSERT_EQ(out.error, "");
  EXPECT_EQ(package_sync::calls.load(), 1);
  EXPECT_EQ(package_sync::size, 150000);
  EXPECT_FALSE(package_sync::named_then);
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "pkg.zip").c_str(), &st), 0);
  // A rename keeps the inode while a copy would get another, so equal numbers show that the synced
  // file is the one now bearing the final name.
  EXPECT_EQ(st.st_ino, package_sync::inode);
}

// The default wait: an answer that stops sending after its head fails once nothing has arrived
// for 30 s, not sooner and not much later.
TEST(Download, AStalledAnswerFailsAfterThirtySecondsWithoutData) {
  TestServer server;
  TempDir dir;
  server.route_one("/stall.zip", {{"body_size", 1000}, {"hang_after", 0}});
  // The steady clock is unaffected by changes to the system time, which could otherwise distort a
  // wait this long.
  const auto start = std::chrono::steady_clock::now();
  const Outcome out = run_download(server.trust(), server.url("/stall.zip"), dir.path() / "stall.zip");
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(out.written.has_value());
  EXPECT_NE(out.error, "");
  // Slightly under 30 s, so timer rounding does not fail the test.
  EXPECT_GE(took.count(), 29.9);
  EXPECT_LT(took.count(), 38.0);  // generous for a loaded machine
  EXPECT_TRUE(entries(dir.path()).empty());
}

// Every failure leaves the folder as it was: no file, no ".part".
TEST(Download, FailuresLeaveNoFile) {
  TestServer server;
  TempDir dir;
  const std::string plain = "http://127.0.0.1:" + std::to_string(server.port());
  struct Case {
    const char* name;
    json response;
    std::string error_part;
  };
  // An empty error_part is found in any text, so those rows only require some error. The dropped
  // connection breaks after 70,000 bytes, beyond the first 65,536-byte block, so the failure comes
  // with part of the package already received.
  const Case cases[] = {
      {"404", {{"status", 404}, {"body", "gone"}}, "HTTP Error 404: Not Found"},
      {"dropped connection", {{"body_size", 150000}, {"drop_after", 70000}}, ""},
      {"short body", {{"body_size", 500}, {"content_length", 1000}}, ""},
      {"length not a number", {{"body_size", 10}, {"content_length", "ten"}}, ""},
      {"redirect to http", {{"status", 302}, {"headers", {{"Location", plain + "/x.zip"}}}}, "https"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The row's index gives each case its own path, from "/f0.zip" to "/f4.zip", so no answer is
    // shared between rows.
    const std::string path = "/f" + std::to_string(&c - cases) + ".zip";
    server.route_one(path, c.response);
    const Outcome out = run_download(server.trust(), server.url(path), dir.path() / "pkg.zip");
    EXPECT_FALSE(out.written.has_value());
    EXPECT_NE(out.error, "");
    EXPECT_NE(out.error.find(c.error_part), std::string::npos) << out.error;
    EXPECT_TRUE(entries(dir.path()).empty());
  }
  const std::vector<std::string> refused = {
      plain + "/f0.zip", server.rogue_url("/f0.zip"),
      "https://u:p@127.0.0.1:" + std::to_string(server.port()) + "/f0.zip"};
  for (const std::string& url : refused) {
    SCOPED_TRACE(url);
    const Outcome out = run_download(server.trust(), url, dir.path() / "pkg.zip");
    EXPECT_FALSE(out.written.has_value());
    EXPECT_NE(out.error, "");
    EXPECT_TRUE(entries(dir.path()).empty());
  }
}

TEST(Download, StopRemovesThePartialFile) {
  TestServer server;
  TempDir dir;
  server.route_one("/big.zip", {{"body_size", 400000}});
  // Counted by the progress callback and read by the stop callback: the stop is requested after
  // the first block, with most of the 400,000 bytes still to come.
  int blocks = 0;
  Outcome out;
  try {
    out.written = download_release(
        server.url("/big.zip"), dir.path() / "big.zip", [&](int) { ++blocks; }, [&] { return blocks >= 1; },
        kavro::DownloadLimits{}, server.trust());
  } catch (const std::runtime_error& e) {
    out.error = e.what();
  }
  EXPECT_FALSE(out.written.has_value());
  EXPECT_NE(out.error, "");
  EXPECT_TRUE(entries(dir.path()).empty());
}

// A stop that comes with the last block still stops: no package, no ".part". The last block of
// 150,000 bytes is handed on after the transfer has ended, so only the check before the rename
// sees this stop; 131,072 bytes end in a full block, inside the transfer.
TEST(Download, AStopAtOneHundredPercentLeavesNoFile) {
  TestServer server;
  for (const int size : {150000, 131072}) {
    SCOPED_TRACE(size);
    TempDir dir;
    server.route_one("/pkg.zip", {{"body_size", size}});
    std::vector<int> seen;
    bool stop = false;
    Outcome out;
    try {
      out.written = download_release(
          server.url("/pkg.zip"), dir.path() / "pkg.zip",
          [&](int p) {
            seen.push_back(p);
            stop = p == 100;
          },
          [&] { return stop; }, kavro::DownloadLimits{}, server.trust());
    } catch (const std::runtime_error& e) {
      out.error = e.what();
    }
    EXPECT_EQ(seen.back(), 100);
    // The exact text shows that the stop ended the download, not some transfer error.
    EXPECT_EQ(out.error, "download stopped");
    EXPECT_FALSE(out.written.has_value());
    EXPECT_TRUE(entries(dir.path()).empty());
  }
}

TEST(Download, NeverOverwritesOrRemovesWhatItDidNotCreate) {
  TestServer server;
  TempDir dir;
  const fs::path& d = dir.path();
  // The first request gets the package and the second a server error, for the failing download
  // further down.
  server.route("/app.zip", json::array({{{"body", "new"}}, {{"status", 500}}}));
  // The chosen name was taken meanwhile, and someone else's ".part" of the next one exists.
  write_file(d / "app.zip", "mine");
  write_file(d / "app (1).zip.part", "other download");
  const Outcome out = run_download(server.trust(), server.url("/app.zip"), d / "app.zip");
  ASSERT_EQ(out.error, "");
  // The download itself looks for a free name again: "app.zip" exists and "app (1).zip" is held by
  // the foreign ".part", so the counter reaches 2.
  EXPECT_EQ(out.written, d / "app (2).zip");
  EXPECT_EQ(read_file(d / "app (2).zip"), "new");
  EXPECT_EQ(read_file(d / "app.zip"), "mine");
  EXPECT_EQ(read_file(d / "app (1).zip.part"), "other download");

  // A failure removes only its own ".part".
  const Outcome failed = run_download(server.trust(), server.url("/app.zip"), d / "app (1).zip");
  EXPECT_NE(failed.error, "");
  EXPECT_EQ(entries(d), (std::set<std::string>{"app.zip", "app (1).zip.part", "app (2).zip"}));

  // A link in the way is not followed.
  fs::create_symlink(d / "elsewhere", d / "linked.zip.part");
  server.route_one("/linked.zip", {{"body", "data"}});
  const Outcome linked = run_download(server.trust(), server.url("/linked.zip"), d / "linked.zip");
  ASSERT_EQ(linked.error, "");
  EXPECT_EQ(linked.written, d / "linked (1).zip");
  EXPECT_FALSE(fs::exists(d / "elsewhere"));
}

TEST(Download, FollowsHttpsRedirects) {
  TestServer server;
  TempDir dir;
  server.route_one("/latest", {{"status", 302}, {"headers", {{"Location", "/files/real.zip"}}}});
  server.route_one("/files/real.zip", {{"body", "zipdata"}});
  const Outcome out = run_download(server.trust(), server.url("/latest"), dir.path() / "latest");
  ASSERT_EQ(out.error, "");
  // The content comes from the redirect's target, but the file keeps the destination chosen
  // beforehand, not "real.zip".
  EXPECT_EQ(read_file(dir.path() / "latest"), "zipdata");
}

// A signed storage address of 6,000 bytes (a long token in its query) is taken from the metadata
// and downloaded whole: the server receives the full address, and the file is named after the path.
TEST(Download, ASignedAddressOfSixThousandBytes) {
  TestServer server;
  TempDir dir;
  server.route_one("/bucket/KAVROPro-1.2.0.zip", {{"body_size", 70000}});
  const std::string head = server.url("/bucket/KAVROPro-1.2.0.zip?X-Amz-Expires=3600&X-Amz-Signature=");
  // Pads the signature so that the whole address, host and port included, is exactly 6,000 bytes
  // whatever port the server got.
  const std::string url = head + std::string(6000 - head.size(), 'f');
  ASSERT_EQ(url.size(), 6000u);
  for (const char* key : {"url", "download_url"}) {
    SCOPED_TRACE(key);
    const std::string taken = release_package_url({{"version", "1.2.0"}, {key, url}});
    ASSERT_EQ(taken, url);
    const fs::path dest = _tujuan_unduhan(taken, "1.2.0", dir.path());
    EXPECT_EQ(dest, dir.path() / "KAVROPro-1.2.0.zip");
    const Outcome out = run_download(server.trust(), taken, dest);
    ASSERT_EQ(out.error, "");
    EXPECT_EQ(read_file(dest), pattern_bytes(70000));
    const auto reqs = server.requests();
    ASSERT_FALSE(reqs.empty());
    // The request list grows over both rounds, so the latest entry is the one to compare. Its path
    // includes the query, which makes a shortened token show up.
    EXPECT_EQ(server.url(reqs.back().path), url);
    // Frees the name for the second key; otherwise that round would be given "KAVROPro-1.2.0
    // (1).zip".
    fs::remove(dest);
  }
}
