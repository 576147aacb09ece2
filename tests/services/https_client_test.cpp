// The stop request of the release check's GET and the usage report's POST: a call the server
// holds ends promptly once the stop turns true, far inside its own time-out; without a stop the
// calls behave as they always did.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>

#include "services/https_client.h"
#include "test_server.h"

using kavro::HttpError;
using kavro::test::StopOnRequest;
using kavro::test::TestServer;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Long enough that a call still waiting for it would fail the bound below by a wide margin.
constexpr double kTimeout = 30.0;
// Only catches a call that waited for its time-out instead of the stop.
constexpr auto kPrompt = 15s;

// A call to the test server at `url`, trusting its authority.
using Call = std::function<void(const TestServer& server, const std::string& url, double timeout,
                                const std::function<bool()>& stop)>;

const Call kGet = [](const TestServer& server, const std::string& url, double timeout,
                     const std::function<bool()>& stop) {
  kavro::https_get(url, "t", timeout, 1 << 20, stop, kavro::kHttpDeadlineFactor, server.trust());
};
const Call kPost = [](const TestServer& server, const std::string& url, double timeout,
                      const std::function<bool()>& stop) {
  kavro::https_post_json(url, "t", R"({"event": "active"})", timeout, stop, kavro::kHttpDeadlineFactor,
                         server.trust());
};

struct Outcome {
  std::string error;  // "" when the call succeeded
  long status = -1;   // the HttpError's status
  std::chrono::steady_clock::duration took{};
};

Outcome run(const Call& call, const TestServer& server, const std::string& url, double timeout,
            const std::function<bool()>& stop) {
  Outcome out;
  const auto start = std::chrono::steady_clock::now();
  try {
    call(server, url, timeout, stop);
  } catch (const HttpError& e) {
    out.error = e.what();
    out.status = e.status();
  }
  out.took = std::chrono::steady_clock::now() - start;
  return out;
}

}  // namespace

TEST(HttpsStop, EndsACallTheServerHolds) {
  TestServer server;
  const std::string base = server.url("");
  struct Case {
    const char* name;
    Call call;
    std::string path;
    std::size_t requests;  // what the server has received once the call is held
  };
  server.route_one("/get/no-answer", {{"hang_before_head", true}});
  server.route_one("/get/half-body", {{"body_size", 100000}, {"hang_after", 1000}});
  server.route_one("/get/redirect", {{"status", 302}, {"headers", {{"Location", base + "/get/no-answer"}}}});
  server.route_one("/post/no-answer", {{"status", 204}, {"hang_before_head", true}});
  const Case cases[] = {
      {"GET, no answer", kGet, "/get/no-answer", 1},
      {"GET, body stalls", kGet, "/get/half-body", 1},
      {"GET, target of a redirect holds it", kGet, "/get/redirect", 2},
      {"POST, no answer", kPost, "/post/no-answer", 1},
  };
  std::size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome out;
    {
      StopOnRequest stop(server, seen + c.requests);
      out = run(c.call, server, server.url(c.path), kTimeout, stop.hook());
      EXPECT_TRUE(stop.reached());
    }
    EXPECT_EQ(out.error, "request stopped");
    EXPECT_EQ(out.status, 0);
    EXPECT_LT(out.took, kPrompt);
    seen = server.requests().size();
  }
}

TEST(HttpsStop, AStopAlreadyRequestedSendsNothing) {
  TestServer server;
  server.route_one("/ok", {{"status", 200}, {"body", "{}"}});
  for (const Call& call : {kGet, kPost}) {
    const Outcome out = run(call, server, server.url("/ok"), kTimeout, [] { return true; });
    EXPECT_EQ(out.error, "request stopped");
  }
  EXPECT_TRUE(server.requests().empty());
}

// An empty hook and one that never turns true leave the calls as they were: answers arrive, a
// held call ends by its time-out, and a hook that throws passes its exception on.
TEST(HttpsStop, WithoutAStopCallsAreUnchanged) {
  TestServer server;
  server.route_one("/ok", {{"status", 200}, {"body", R"({"version": "1.0"})"}});
  server.route_one("/held", {{"hang_before_head", true}});
  const std::function<bool()> hooks[] = {{}, [] { return false; }};
  for (const auto& hook : hooks) {
    SCOPED_TRACE(hook ? "never true" : "empty");
    EXPECT_EQ(
        kavro::https_get(server.url("/ok"), "t", 5.0, 1024, hook, kavro::kHttpDeadlineFactor, server.trust())
            .body,
        R"({"version": "1.0"})");
    EXPECT_EQ(kavro::https_post_json(server.url("/ok"), "t", "{}", 5.0, hook, kavro::kHttpDeadlineFactor,
                                     server.trust()),
              200);
    for (const Call& call : {kGet, kPost})
      EXPECT_EQ(run(call, server, server.url("/held"), 0.5, hook).error, "timed out");
  }
  for (const Call& call : {kGet, kPost})
    EXPECT_THROW(call(server, server.url("/ok"), 5.0, []() -> bool { throw std::logic_error("hook"); }),
                 std::logic_error);
}

// The minimum progress of a streamed GET and the whole-call deadline of a plain one. The limits
// are chosen so far from what the server does that a loaded machine cannot flip a verdict: only
// slowing down can come of load, and each row's verdict holds however slow the server gets (or is
// caught by a time-out with the same verdict). Time bounds are hang guards only.
namespace {

struct Streamed {
  std::string error;  // "" when the transfer completed
  std::string body;
  std::chrono::steady_clock::duration took{};
};

Streamed stream(const TestServer& server, const std::string& path, double timeout,
                const kavro::MinProgress& rule) {
  Streamed out;
  const auto start = std::chrono::steady_clock::now();
  try {
    kavro::https_get_stream(
        server.url(path), "t", timeout, 65536, {}, [&](std::string_view block) { out.body.append(block); },
        {}, rule, server.trust());
  } catch (const HttpError& e) {
    out.error = e.what();
  }
  out.took = std::chrono::steady_clock::now() - start;
  return out;
}

}  // namespace

// Every window is counted on its own: a fast start does not carry a trickle after it. 20,000
// bytes at once, then 1 byte every 10 ms (at most 100 bytes a second, whatever the load) against
// 4,096 bytes a second; the read time-out is far, so only the progress rule can end it.
TEST(HttpsMinProgress, AFastStartDoesNotHideATrickleAfterIt) {
  TestServer server;
  server.route_one("/p", {{"body_size", 20600}, {"burst", 20000}, {"trickle_every", 0.01}});
  const Streamed out = stream(server, "/p", 30.0, {4096, 1.0});
  EXPECT_EQ(out.error, "transfer too slow");
  EXPECT_LT(out.body.size(), 20600u);
  EXPECT_LT(out.took, 25s);  // hang guard
}

// An interim answer is no progress: interim answers 0.3 s apart (for longer than the read
// time-out) fail the 1-second window, long before the time-out could end them.
TEST(HttpsMinProgress, InterimAnswersDoNotRestartTheWindow) {
  TestServer server;
  const std::pair<int, const char*> interims[] = {{100, "Continue"}, {102, "Processing"}};
  for (const auto& [status, reason] : interims) {
    SCOPED_TRACE(status);
    server.route_one("/p", {{"interim_count", 100},
                            {"interim_every", 0.3},
                            {"interim_status", status},
                            {"interim_reason", reason},
                            {"body", "late"}});
    const Streamed out = stream(server, "/p", 20.0, {1024, 1.0});
    EXPECT_EQ(out.error, "transfer too slow");
    EXPECT_LT(out.took, 15s);  // hang guard, inside the read time-out
  }
}

// Exactly the minimum in a window is enough. The one boundary that timing cannot move is the
// minimum 0: a window in which nothing arrives (a 3 s pause against 0.25 s windows) holds exactly
// that many bytes, and the transfer goes on.
TEST(HttpsMinProgress, ExactlyTheMinimumInAWindowIsEnough) {
  TestServer server;
  server.route_one("/p", {{"body_size", 3000}, {"pause_at", 1000}, {"pause", 3.0}});
  const Streamed out = stream(server, "/p", 30.0, {0, 0.25});
  EXPECT_EQ(out.error, "");
  EXPECT_EQ(out.body.size(), 3000u);
  EXPECT_TRUE(out.body == kavro::test::pattern_bytes(3000));
}

// The deadline covers the whole call: five redirects of 1 s each and a 2 s body, every wait well
// inside the 2 s time-out and each hop well inside the 5 s deadline, take at least 7 s in all and
// end at the deadline.
TEST(HttpsDeadline, RedirectsDoNotRestartIt) {
  TestServer server;
  for (int i = 0; i < 5; ++i)
    server.route_one("/r" + std::to_string(i), {{"status", 302},
                                                {"delay", 1.0},
                                                {"headers", {{"Location", "/r" + std::to_string(i + 1)}}},
                                                {"body", ""}});
  server.route_one("/r5", {{"delay", 1.0}, {"body", std::string(20, 'x')}, {"trickle_every", 0.1}});
  const auto start = std::chrono::steady_clock::now();
  std::string error;
  try {
    kavro::https_get(server.url("/r0"), "t", 2.0, 1024, {}, 2.5, server.trust());
  } catch (const HttpError& e) {
    error = e.what();
  }
  EXPECT_NE(error.find("timed out"), std::string::npos) << "error: \"" << error << "\"";
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);  // hang guard
}
