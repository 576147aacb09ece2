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
