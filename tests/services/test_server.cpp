/*
 * Runs a Python HTTPS server as a child process and drives it over two pipes: each command goes to
 * its standard input as one line of JSON, and one line comes back from its standard output. The
 * constructor waits for the line that carries both ports, so the addresses are valid once it
 * returns. Commands and answers are paired only by their order and nothing here locks, so two
 * threads must not talk to one server at the same time. StopOnRequest polls the same channel from
 * its own thread.
 */
#include "test_server.h"

#include <fstream>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "services/https_client.h"

extern char** environ;

namespace fs = std::filesystem;

namespace kavro::test {

namespace {

// Decodes base64 up to the first character outside the alphabet, so "=" padding or a line break
// ends the text. "bits" is the number of spare bits beyond a whole byte, negative while one is
// still incomplete. "TQ==": T (19) gives -2, Q (16) gives 4 with value 1232, and 1232 >> 4 is 77,
// "M".
std::string b64decode(const std::string& in) {
  static const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned value = 0;
  int bits = -8;
  for (char c : in) {
    const std::size_t pos = chars.find(c);
    if (pos == std::string::npos) break;
    // Old bits may fall off the top of the unsigned value, as only the lowest few are still
    // needed.
    value = (value << 6) | static_cast<unsigned>(pos);
    bits += 6;
    if (bits >= 0) {
      out += static_cast<char>((value >> bits) & 0xFF);
      bits -= 8;
    }
  }
  return out;
}

}  // namespace

std::string RecordedRequest::header(std::string_view name) const {
  const auto lower = [](std::string_view s) {
    std::string r(s);
    for (char& c : r)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
  };
  // The first match wins when a header was sent more than once.
  for (const auto& [k, v] : headers)
    if (lower(k) == lower(name)) return v;
  return "";
}

TestServer::TestServer() {
  int in_pipe[2], out_pipe[2];
  // Close-on-exec keeps this process's pipe ends out of the child. If the child inherited the
  // write end of its own input, it would never see that input close. The copies made by dup2 below
  // lose the flag and stay open.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  const std::string log = (dir_.path() / "server.log").string();
  // Errors go to a log in the folder, which leaves standard output to the answers alone.
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const std::string script = KAVRO_TEST_SERVER_SCRIPT;
  const std::string python = KAVRO_TEST_PYTHON;
  const std::string dir = dir_.path().string();
  std::vector<char*> argv = {const_cast<char*>(python.c_str()), const_cast<char*>(script.c_str()),
                             const_cast<char*>("--dir"), const_cast<char*>(dir.c_str()), nullptr};
  const int rc = ::posix_spawn(&pid_, python.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  to_server_ = in_pipe[1];
  from_server_ = out_pipe[0];
  if (rc != 0) throw std::runtime_error("could not start the test server");
  const std::string ready = read_line(60000);
  // Both numbers must be read; any other first line is put into the error text.
  if (std::sscanf(ready.c_str(), "ready port %d rogue %d", &port_, &rogue_port_) != 2)
    throw std::runtime_error("test server did not start: " + ready);
}

TestServer::~TestServer() {
  if (to_server_ >= 0) ::close(to_server_);  // the server ends when its input closes
  if (pid_ > 0) {
    int status = 0;
    bool ended = false;
    // Allows about two seconds (200 waits of 10 ms) for a normal end before the kill. Either way
    // the child is reaped, and the folder is removed only after this body, when the members are
    // destroyed.
    for (int i = 0; i < 200 && !ended; ++i) {
      ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
      if (!ended) ::usleep(10000);
    }
    if (!ended) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }
  if (from_server_ >= 0) ::close(from_server_);
}

std::string TestServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

std::string TestServer::rogue_url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(rogue_port_) + path;
}

// Returns the next line without its newline. Bytes read beyond it stay in buffered_ for the next
// call, and a line already held there is returned without touching the pipe. The time limit covers
// the whole line, not each read.
std::string TestServer::read_line(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const std::size_t nl = buffered_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      return line;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error("test server did not answer");
    pollfd p{from_server_, POLLIN, 0};
    // A time-out or an interrupted poll goes back to the top, where the deadline decides whether
    // to throw.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[65536];
    const ssize_t n = ::read(from_server_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("test server ended");
    buffered_.append(buf, static_cast<std::size_t>(n));
  }
}

std::string TestServer::command(const nlohmann::json& cmd) {
  // dump() without an indent writes no raw newline, even for texts that contain one, so the added
  // newline is the only one and marks the end of the command.
  std::string line = cmd.dump() + "\n";
  std::string_view rest = line;
  // A pipe may take only part of a long command, so the rest is sent until nothing is left.
  while (!rest.empty()) {
    const ssize_t n = ::write(to_server_, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("test server input closed");
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return read_line(30000);
}

void TestServer::route(const std::string& path, const nlohmann::json& responses) {
  if (command({{"cmd", "route"}, {"path", path}, {"responses", responses}}) != "ok")
    throw std::runtime_error("test server refused a route");
}

std::vector<RecordedRequest> TestServer::requests() {
  const nlohmann::json answer = nlohmann::json::parse(command({{"cmd", "requests"}}));
  std::vector<RecordedRequest> out;
  for (const auto& r : answer.at("requests")) {
    RecordedRequest req;
    req.method = r.at("method").get<std::string>();
    req.path = r.at("path").get<std::string>();
    for (const auto& h : r.at("headers"))
      req.headers.emplace_back(h.at(0).get<std::string>(), h.at(1).get<std::string>());
    // Bodies travel as base64 because JSON text cannot carry arbitrary bytes.
    req.body = b64decode(r.at("body_b64").get<std::string>());
    out.push_back(std::move(req));
  }
  return out;
}

StopOnRequest::StopOnRequest(TestServer& server, std::size_t count)
    : watcher_([this, &server, count](const std::stop_token& token) {
        // Gives up after a minute, which leaves the call to its own time-out.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!token.stop_requested() && std::chrono::steady_clock::now() < deadline) {
          try {
            // The count covers everything since the server started, so requests made before this
            // object was built count too.
            if (server.requests().size() >= count) {
              stop_->store(true);
              return;
            }
          } catch (const std::exception&) {
            // An exception that left the thread's function would end the whole test program; here
            // the flag just stays false.
            return;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      }) {}

StopOnRequest::~StopOnRequest() = default;  // the watcher is asked to stop and joined

int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which getsockname then reports.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("no free port");
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

std::string pattern_bytes(std::size_t n) {
  std::string s(n, '\0');
  // As 251 is not a power of two, blocks of such a size do not repeat: byte 0 is 0 but byte 256 is
  // 5, so a lost or repeated block shows.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

}  // namespace kavro::test
