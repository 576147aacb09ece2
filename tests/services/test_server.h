#pragma once
// Starts tests/services/https_test_server.py for one test: a scriptable HTTPS server on 127.0.0.1
// with a certificate authority made for this run, which a call trusts when handed trust(). Stopped
// (and its folder removed) by the destructor; it also ends by itself when this process goes away.
#include <sys/types.h>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "files.h"
#include "services/https_client.h"
#include "temp_dir.h"

namespace kavro::test {

// A request the server received.
struct RecordedRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The value of a header (name compared without case), or "" when it is missing.
  std::string header(std::string_view name) const;
};

class TestServer {
 public:
  TestServer();
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // "https://127.0.0.1:<port><path>" on the trusted listener.
  std::string url(const std::string& path) const;
  // The same path on the listener whose certificate no test trusts.
  std::string rogue_url(const std::string& path) const;
  int port() const { return port_; }
  // The authority of this run's trusted listener (PEM), and the trust that names it.
  std::string ca_file() const { return (dir_.path() / "ca.pem").string(); }
  HttpTrust trust() const { return HttpTrust{ca_file()}; }

  // Answers for `path`, in turn (the last one repeats); see the script for the fields.
  void route(const std::string& path, const nlohmann::json& responses);
  void route_one(const std::string& path, const nlohmann::json& response) {
    route(path, nlohmann::json::array({response}));
  }
  std::vector<RecordedRequest> requests();

 private:
  std::string command(const nlohmann::json& cmd);
  std::string read_line(int timeout_ms);

  TempDir dir_;  // the certificates and the log; removed once the server has ended
  pid_t pid_ = -1;
  int to_server_ = -1;
  int from_server_ = -1;
  std::string buffered_;
  int port_ = 0;
  int rogue_port_ = 0;
};

// A stop request that turns true once the server has received `count` requests in all, for
// stopping a call while the server holds it. A thread of its own asks the server until then, so
// nothing else may use the server while this object lives.
class StopOnRequest {
 public:
  StopOnRequest(TestServer& server, std::size_t count);
  ~StopOnRequest();
  StopOnRequest(const StopOnRequest&) = delete;
  StopOnRequest& operator=(const StopOnRequest&) = delete;
  // The hook to hand the call under test.
  std::function<bool()> hook() const {
    return [flag = stop_] { return flag->load(); };
  }
  // Whether the server got that far (false when this object gave up first).
  bool reached() const { return stop_->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::jthread watcher_;
};

// A port on 127.0.0.1 where nothing listens (bound once, then closed).
int closed_port();

// The bytes the server sends for "body_size": n bytes of i % 251.
std::string pattern_bytes(std::size_t n);

}  // namespace kavro::test
