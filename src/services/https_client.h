#pragma once
// The one HTTPS client every request of the program goes through (libcurl underneath).
//
// - Only "https:" addresses are accepted, also as redirect targets; an address that carries a
//   user name or password is refused. The server certificate is always verified (the system's
//   certificate store, or the authority a call's HttpTrust names).
// - GET requests follow up to 5 redirects; POST requests follow none.
// - `timeout` (seconds) bounds connecting and every wait for data: a transfer fails when no body
//   byte arrives (or leaves) for that long. An interim answer (1xx) is no activity: only the final
//   answer's status line and body bytes restart that clock.
// - https_get and https_post_json also end, with a failure, once the whole call (every redirect
//   included) has taken `deadline_factor` × `timeout`, whatever the server does. A streamed GET has
//   no such bound; it may instead require a minimum progress (MinProgress).
// - Any status outside 200..299 of the final answer is a failure.
// - `stop_requested`, where a call takes one, is polled before the request and during the transfer
//   (at least about once a second, also while waiting for an answer): true ends the call with an
//   HttpError, an exception it throws ends it and is passed on unchanged. An empty one never stops.
// Failures throw HttpError with a text fit to show (the status and its reason for an error status).
// Safe to use from any thread; each call has its own connection.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kavro {

class HttpError : public std::runtime_error {
 public:
  explicit HttpError(const std::string& what, long status = 0) : std::runtime_error(what), status_(status) {}
  // The final answer's status when the failure is an error status, else 0.
  long status() const noexcept { return status_; }

 private:
  long status_;
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

// The head of the final (2xx) answer of a streamed GET.
struct HttpHead {
  long status = 0;
  // The announced body length; absent when the answer has none.
  std::optional<std::uint64_t> content_length;
};

// The whole call's bound of https_get and https_post_json, as a multiple of their time-out.
inline constexpr double kHttpDeadlineFactor = 6.0;

// A streamed GET fails when fewer than `bytes` body bytes arrive in any `seconds` (counted in
// consecutive windows from the start of each request and again from the final answer's status
// line; an interim answer (1xx) starts no window); `seconds` 0 turns the rule off, and so does
// `bytes` 0 in effect.
struct MinProgress {
  std::uint64_t bytes = 0;
  double seconds = 0;
};

// Whom a call trusts to vouch for the server's certificate.
struct HttpTrust {
  // A certificate authority file (PEM) trusted instead of the system's store, for a server under
  // a private authority, which is then reached directly (no proxy). Empty: the system's store.
  std::string ca_file;
};

// Whether `url` is one this client will ask: an absolute "https:" address with a host and no
// user name or password.
bool is_acceptable_https_url(const std::string& url);

// GET `url`; the body is read up to `body_limit` bytes (a longer body is a failure). A stop ends it
// with HttpError("request stopped").
HttpResponse https_get(const std::string& url, const std::string& user_agent, double timeout,
                       std::size_t body_limit, const std::function<bool()>& stop_requested = {},
                       double deadline_factor = kHttpDeadlineFactor, const HttpTrust& trust = {});

// POST `body` to `url` as "application/json"; returns the status (2xx), never reads the answer's body.
// A stop ends it with HttpError("request stopped").
long https_post_json(const std::string& url, const std::string& user_agent, std::string_view body,
                     double timeout, const std::function<bool()>& stop_requested = {},
                     double deadline_factor = kHttpDeadlineFactor, const HttpTrust& trust = {});

// Streamed GET. `on_head` runs once, when the final answer is 2xx and before any body byte; the
// body then reaches `on_block` in blocks of `block_size` bytes (the last one shorter). A missing
// Content-Length is fine; one that is not a decimal integer, or a body shorter or longer than
// the announced length, is a failure. A stop ends it with HttpError("download stopped"). An
// exception thrown by a callback ends the transfer and is passed on unchanged.
void https_get_stream(const std::string& url, const std::string& user_agent, double timeout,
                      std::size_t block_size, const std::function<void(const HttpHead&)>& on_head,
                      const std::function<void(std::string_view block)>& on_block,
                      const std::function<bool()>& stop_requested, const MinProgress& min_progress = {},
                      const HttpTrust& trust = {});

}  // namespace kavro
