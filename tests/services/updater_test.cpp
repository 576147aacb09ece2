/*
 * Tests the update check from the bottom up: how version texts become number keys, how two keys
 * compare, and then fetch and check against a real local HTTPS server. Each server test sets its
 * routes first, builds an updater with the server's trust and looks at the optional result. Since
 * each failure reads as the same absent value, the tests add a good answer, a request count or a
 * measured time to show why a result was absent. The last two tests call the HTTPS client
 * directly.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "services/https_client.h"
#include "services/kavro_updater.h"
#include "test_server.h"

using kavro::is_newer;
using kavro::KAVROUpdater;
using kavro::parse_version;
using kavro::test::TestServer;
using nlohmann::json;
using Key = std::vector<std::uint64_t>;

// The cases fix these rules: outer white space and leading v or V letters are dropped, the rest is
// split at the dots, and each part counts only its leading digits, or 0 when it has none. So "
// V1.2.3-beta " gives 1, 2, 3, while "v 1.2" gives 0, 2 because a space is left in front of the 1.
// The key has at least one number.
TEST(Version, KeysOfVersionTexts) {
  const std::pair<json, Key> cases[] = {
      {"1.2.3", {1, 2, 3}},
      {"v1.2", {1, 2}},
      {"V1.2", {1, 2}},
      {"vv2", {2}},
      {"vV2", {2}},
      {" V1.2.3-beta ", {1, 2, 3}},
      {"1.2.3rc1", {1, 2, 3}},
      {"01.002", {1, 2}},
      {"1..2", {1, 0, 2}},
      {"1.a.3", {1, 0, 3}},
      {"1.0 beta", {1, 0}},
      {"v 1.2", {0, 2}},
      {"-1", {0}},
      {"", {0}},
      {nullptr, {0}},
      {"v", {0}},
      {"\t2.0\n", {2, 0}},
      {"1.2.3.4.5.6.7.8.9.10", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      // A run beyond 64 bits saturates instead of failing.
      {"99999999999999999999999.1", {UINT64_MAX, 1}},
      {"18446744073709551615.18446744073709551616", {UINT64_MAX, UINT64_MAX}},
      // Values that are not texts: empty ones as the empty text, others through their JSON text.
      {false, {0}},
      {0, {0}},
      {json::array(), {0}},
      {2, {2}},
      {1.5, {1, 5}},
      {true, {0}},
  };
  // Numbers and booleans take the same path through their JSON text: 1.5 reads as "1.5" and gives
  // 1, 5, while true has no digits and gives 0.
  for (const auto& [value, key] : cases) {
    SCOPED_TRACE(value.dump());
    EXPECT_EQ(parse_version(value), key);
  }
  EXPECT_EQ(parse_version(std::string_view("v3.4")), (Key{3, 4}));
}

// Keys compare number by number, and when one is the start of the other the longer is greater. So
// "1.0.0" is newer than "1.0", and "1.10" beats "1.9" because 10 > 9. A suffix such as "-beta"
// does not count, which makes "1.0.0-beta" equal to "1.0.0".
TEST(Version, Ordering) {
  struct Case {
    json remote, local;
    bool newer;
  };
  // The row with twenty nines saturates to 18446744073709551615, one more than its local version,
  // and so is still newer.
  const Case cases[] = {
      {"1.10", "1.9", true},
      {"2.0", "1.99.99", true},
      {"1.0.0", "1.0", true},
      {"1.0", "1.0.0", false},
      {"1.0.0", "1.0.0", false},
      {"v1.0.1", "1.0.0", true},
      {"1.0.0-beta", "1.0.0", false},
      {"1.0.0", "1.0.1", false},
      {"0", "0", false},
      {"v", "0", false},
      {"abc", "0", false},
      {"0.0", "0", true},
      {"0.1", "0", true},
      {"99999999999999999999", "18446744073709551614", true},
      {"1.2", "1.10", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.remote.dump() + " vs " + c.local.dump());
    EXPECT_EQ(is_newer(c.remote, c.local), c.newer);
  }
}

TEST(Updater, ConstructionKeepsItsTwoTexts) {
  const KAVROUpdater plain;
  EXPECT_EQ(plain.check_url, "");
  EXPECT_EQ(plain.local_version, "0");
  const KAVROUpdater set("https://x.example/u.json", "1.0.0");
  EXPECT_EQ(set.check_url, "https://x.example/u.json");
  EXPECT_EQ(set.local_version, "1.0.0");
  // An empty address: absent without any request.
  EXPECT_FALSE(plain.fetch().has_value());
  EXPECT_FALSE(plain.check().has_value());
}

// The nested member and the notes show that members the updater has no use for are passed on as
// well.
TEST(Updater, FetchReturnsTheObjectUnchangedAndSendsItsUserAgent) {
  TestServer server;
  const json meta = {{"version", "1.1.0"},
                     {"url", "https://x.example/KAVROPro-standalone.zip"},
                     {"notes", "Perbaikan tema & tata letak."},
                     {"extra", {{"nested", json::array({1, 2})}}}};
  // One answer is enough for both calls below, since the last answer of a route repeats.
  server.route_one("/kavro/update.json",
                   {{"body", meta.dump()}, {"headers", {{"Content-Type", "application/json"}}}});
  const KAVROUpdater updater(server.url("/kavro/update.json"), "1.0.0", server.trust());
  const auto fetched = updater.fetch();
  ASSERT_TRUE(fetched.has_value());
  EXPECT_EQ(*fetched, meta);
  const auto checked = updater.check();
  ASSERT_TRUE(checked.has_value());
  EXPECT_EQ(*checked, meta);

  const auto reqs = server.requests();
  // One request each for fetch and check: check asks the server again and keeps nothing from the
  // earlier fetch.
  ASSERT_EQ(reqs.size(), 2u);
  for (const auto& r : reqs) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.path, "/kavro/update.json");
    EXPECT_EQ(r.header("User-Agent"), "KAVROPro-Updater");
  }
}

// The server gives its three answers in turn, so the order of the calls matters: the first check
// sees an equal version, the second an older one and the third a newer one.
TEST(Updater, CheckGivesAbsentUnlessNewer) {
  TestServer server;
  server.route("/u.json", json::array({{{"body", R"({"version": "1.0.0"})"}},
                                       {{"body", R"({"version": "0.9"})"}},
                                       {{"body", R"({"version": "1.0.1"})"}}}));
  const KAVROUpdater updater(server.url("/u.json"), "1.0.0", server.trust());
  EXPECT_FALSE(updater.check().has_value());
  EXPECT_FALSE(updater.check().has_value());
  const auto newer = updater.check();
  ASSERT_TRUE(newer.has_value());
  EXPECT_EQ(*newer, json({{"version", "1.0.1"}}));  // no url, download_url or notes added
}

// Every way the metadata can be unusable reads as absent from fetch and check.
TEST(Updater, UnusableAnswersAreAbsent) {
  TestServer server;
  struct Case {
    const char* name;
    json response;
  };
  // Where a usable version appears it is 9.0, which would be newer than the local "0", so only the
  // flaw named in the row can make the result absent. The two large bodies hold 1 MiB of padding
  // plus the JSON around it, just over the limit. The second is sent without a length, so its size
  // shows only while it is being read.
  const Case cases[] = {
      {"status 404", {{"status", 404}, {"body", R"({"version": "9.0"})"}}},
      {"status 500", {{"status", 500}, {"body", R"({"version": "9.0"})"}}},
      {"status 304", {{"status", 304}, {"body", ""}}},
      {"byte-order mark", {{"body", "\xEF\xBB\xBF{\"version\": \"9.0\"}"}}},
      {"array", {{"body", R"([{"version": "9.0"}])"}}},
      {"bare text", {{"body", R"("9.0")"}}},
      {"number", {{"body", "9"}}},
      {"empty body", {{"body", ""}}},
      {"invalid JSON", {{"body", R"({"version": "9.0")"}}},
      {"invalid UTF-8",
       {{"body_b64",
         "eyJ2ZXJzaW9uIjogIjkuMCIsICJub3RlcyI6ICL/In0="}}},  // {"version": "9.0", "notes": "\xff"}
      {"empty version", {{"body", R"({"version": ""})"}}},
      {"null version", {{"body", R"({"version": null})"}}},
      {"zero version", {{"body", R"({"version": 0})"}}},
      {"no version", {{"body", R"({"url": "https://x.example/a.zip"})"}}},
      {"body over 1 MiB",
       {{"body", std::string(R"({"version": "9.0", "pad": ")") + std::string(1 << 20, 'x') + "\"}"}}},
      {"body over 1 MiB without length",
       {{"body", std::string(R"({"version": "9.0", "pad": ")") + std::string(1 << 20, 'x') + "\"}"},
        {"content_length", nullptr}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The row's index makes a path of its own, such as "/case/0". The subtraction works only
    // because c is a reference into the array; a copy would have an unrelated address.
    const std::string path = "/case/" + std::to_string(&c - cases);
    server.route_one(path, c.response);
    const KAVROUpdater updater(server.url(path), "0", server.trust());
    EXPECT_FALSE(updater.fetch().has_value());
    EXPECT_FALSE(updater.check().has_value());
  }
  // The same server serves a good answer, so the cases above failed for their own reason.
  server.route_one(
      "/good", {{"body", std::string(R"({"version": "9.0", "pad": ")") + std::string(1000, 'x') + "\"}"}});
  EXPECT_TRUE(KAVROUpdater(server.url("/good"), "0", server.trust()).check().has_value());
}

TEST(Updater, RefusesUntrustedCertificatesPlainHttpAndCredentials) {
  TestServer server;
  server.route_one("/u.json", {{"body", R"({"version": "9.0"})"}});
  const std::string authority = "127.0.0.1:" + std::to_string(server.port());
  // Shows first that the route and the trust work, so the refusals below come from the address
  // alone.
  EXPECT_TRUE(KAVROUpdater(server.url("/u.json"), "0", server.trust()).check().has_value());
  // Apart from the last two, these addresses name a listener that is really running, so a refusal
  // is not just a failed connection to nowhere.
  const std::vector<std::string> refused = {server.rogue_url("/u.json"),
                                            "http://" + authority + "/u.json",
                                            "https://user@" + authority + "/u.json",
                                            "https://user:pw@" + authority + "/u.json",
                                            "ftp://" + authority + "/u.json",
                                            "not a url",
                                            "https:///u.json"};
  for (const std::string& url : refused) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(KAVROUpdater(url, "0", server.trust()).fetch().has_value());
  }
  // The run's authority is trusted only by a call that names it: the system's store refuses it.
  EXPECT_FALSE(KAVROUpdater(server.url("/u.json"), "0").fetch().has_value());
  // The trust is read when the call is made, so setting the member after construction has the same
  // effect as passing it in.
  KAVROUpdater named(server.url("/u.json"), "0");
  named.trust = server.trust();
  EXPECT_TRUE(named.fetch().has_value());
  // Only the two trusted https requests reached the server (the rogue listener shares its routes
  // but the handshake fails before a request is read).
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(Updater, TimeOutIsAbsent) {
  TestServer server;
  server.route_one("/slow", {{"delay", 5}, {"body", R"({"version": "9.0"})"}});
  // The limit of half a second is far below the delay, so the answer cannot arrive in time.
  EXPECT_FALSE(KAVROUpdater(server.url("/slow"), "0", server.trust()).fetch(0.5).has_value());
}

// Without a wait of its own a check waits 5 s for its answer: not less, and not much more.
TEST(Updater, TheDefaultTimeOutIsFiveSeconds) {
  TestServer server;
  // The server takes the request but sends no response head, so only the client's own limit can
  // end the call.
  server.route_one("/held", {{"hang_before_head", true}});
  const KAVROUpdater updater(server.url("/held"), "0", server.trust());
  // fetch and check each have a default of their own, so both are timed; the test takes about ten
  // seconds in all.
  for (const bool through_check : {false, true}) {
    SCOPED_TRACE(through_check ? "check" : "fetch");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE((through_check ? updater.check() : updater.fetch()).has_value());
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    // Slightly under 5 s, to allow for small differences between clocks.
    EXPECT_GE(took.count(), 4.95);
    EXPECT_LT(took.count(), 11.0);  // generous for a loaded machine
  }
}

TEST(Updater, AStopEndsAHeldCheckAsAbsent) {
  TestServer server;
  server.route_one("/held", {{"hang_before_head", true}});
  const KAVROUpdater updater(server.url("/held"), "0", server.trust());
  std::optional<json> info;
  const auto start = std::chrono::steady_clock::now();
  {
    // The check's own request is the first one this server receives, so a count of 1 fires once
    // the call is being held. The inner block ends the watcher before the test goes on.
    kavro::test::StopOnRequest stop(server, 1);
    info = updater.check(30.0, stop.hook());
    // Tells a stop that fired from a check that failed early for another reason, which would also
    // give an absent result.
    EXPECT_TRUE(stop.reached());
  }
  EXPECT_FALSE(info.has_value());
  // Half of the 30 s the check was given, so running into the time-out would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));  // not the time-out
}

TEST(Updater, FollowsHttpsRedirectsButNotToHttpNorTooMany) {
  TestServer server;
  const std::string base = server.url("");
  server.route_one("/final", {{"body", R"({"version": "2.0"})"}});
  server.route_one("/hop1", {{"status", 302}, {"headers", {{"Location", base + "/final"}}}});
  server.route_one("/relative", {{"status", 301}, {"headers", {{"Location", "/final"}}}});
  server.route_one(
      "/to-http",
      {{"status", 302},
       {"headers", {{"Location", "http://127.0.0.1:" + std::to_string(server.port()) + "/final"}}}});
  server.route_one(
      "/to-creds",
      {{"status", 307},
       {"headers", {{"Location", "https://u:p@127.0.0.1:" + std::to_string(server.port()) + "/final"}}}});
  // Builds a chain in which "/chainN" needs N redirects to reach "/final": 5 goes to 4, 3, 2, 1
  // and then the end. Asking for 5 and 6 tests both sides of the limit.
  for (int i = 1; i <= 6; ++i) {
    const std::string next = i == 1 ? "/final" : "/chain" + std::to_string(i - 1);
    server.route_one("/chain" + std::to_string(i),
                     {{"status", 308}, {"headers", {{"Location", base + next}}}});
  }
  // The final answer is 2.0 against a local 1.0, so a value from check shows that the redirect was
  // followed to its end.
  EXPECT_TRUE(KAVROUpdater(server.url("/hop1"), "1.0", server.trust()).check().has_value());
  EXPECT_TRUE(KAVROUpdater(server.url("/relative"), "1.0", server.trust()).check().has_value());
  EXPECT_TRUE(
      KAVROUpdater(server.url("/chain5"), "1.0", server.trust()).check().has_value());  // five redirects
  EXPECT_FALSE(KAVROUpdater(server.url("/chain6"), "1.0", server.trust()).fetch().has_value());  // six
  // Counted after the chains, so the two calls below may add only their own first request each. A
  // followed redirect to "/final" would add one more.
  const std::size_t before = server.requests().size();
  EXPECT_FALSE(KAVROUpdater(server.url("/to-http"), "1.0", server.trust()).fetch().has_value());
  EXPECT_FALSE(KAVROUpdater(server.url("/to-creds"), "1.0", server.trust()).fetch().has_value());
  // Neither refused target was asked.
  EXPECT_EQ(server.requests().size(), before + 2);
}

TEST(HttpsClient, ErrorStatusTextNamesTheStatusAndReason) {
  TestServer server;
  server.route_one("/missing", {{"status", 404}, {"body", "nope"}});
  // https_get reports a bad status by throwing, unlike the updater, which turns it into an absent
  // value. FAIL() catches a call that returns normally.
  try {
    kavro::https_get(server.url("/missing"), "t", 5.0, 1024, {}, kavro::kHttpDeadlineFactor, server.trust());
    FAIL() << "no error";
  } catch (const kavro::HttpError& e) {
    EXPECT_EQ(std::string(e.what()), "HTTP Error 404: Not Found");
    EXPECT_EQ(e.status(), 404);
  }
}

// The scheme may be in either case, and a port, query and fragment are allowed. A user part is
// refused even when the name is empty, as in ":p@", and so are blanks and line breaks, which could
// otherwise end the request line early or add a header. No server is needed, as only the text is
// judged.
TEST(HttpsClient, AcceptableAddresses) {
  EXPECT_TRUE(kavro::is_acceptable_https_url("https://example.com/kavro/update.json"));
  EXPECT_TRUE(kavro::is_acceptable_https_url("HTTPS://Example.com:8443/a?b#c"));
  for (const char* bad :
       {"", "http://example.com/", "https://", "https://u@example.com/", "https://:p@example.com/",
        "https://example.com/a b", "https://example.com/\r\nX: y", "file:///etc/passwd", "example.com"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(kavro::is_acceptable_https_url(bad));
  }
}
