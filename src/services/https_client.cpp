/*
 * Runs HTTPS requests through libcurl, with one Transfer object per call. The public functions at
 * the end build a Transfer, attach their callbacks and call run(), which performs one libcurl
 * transfer per hop. Meanwhile libcurl calls back into the header, body and progress handlers,
 * which share the object's fields. A handler that ends the transfer first records a failure text,
 * an exception or a redirect. run() reads these once libcurl returns and goes on to the next hop,
 * returns the status or throws. Settings and callbacks must be in place before run().
 */
#include "services/https_client.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <memory>
#include <mutex>

#include <curl/curl.h>

namespace kavro {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxRedirects = 5;
constexpr const char* kRequestStopped = "request stopped";

// libcurl's global set-up has to precede the first handle and is not thread-safe in every build,
// so call_once makes concurrent first requests wait for a single initialisation.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

// Frees the whole chain, so a Slist must own the head of the list and nothing else may free its
// nodes.
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// Whether the part is present in the parsed address.
bool has_part(CURLU* u, CURLUPart part) {
  // Starts as null so that the unconditional curl_free below is harmless when the part is absent.
  char* value = nullptr;
  const CURLUcode rc = curl_url_get(u, part, &value, 0);
  const bool present = rc == CURLUE_OK && value != nullptr;
  curl_free(value);
  return present;
}

// Gives "" both for an absent and for an empty part; acceptable() therefore asks has_part about
// the credentials.
std::string get_part(CURLU* u, CURLUPart part) {
  char* value = nullptr;
  std::string out;
  if (curl_url_get(u, part, &value, 0) == CURLUE_OK && value != nullptr) out = value;
  curl_free(value);
  return out;
}

// Refuses spaces, control bytes and DEL, while bytes from 0x80 up pass. Without the cast, a byte
// such as 0xC3 would be negative where char is signed and would be taken for a control byte.
bool has_unsafe_bytes(const std::string& url) {
  return std::any_of(url.begin(), url.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b <= 0x20 || b == 0x7F;
  });
}

bool acceptable(CURLU* u) {
  return get_part(u, CURLUPART_SCHEME) == "https" && !get_part(u, CURLUPART_HOST).empty() &&
         !has_part(u, CURLUPART_USER) && !has_part(u, CURLUPART_PASSWORD) && !has_part(u, CURLUPART_OPTIONS);
}

// Other 3xx codes, such as 304, are left out on purpose of the match and end as an error status in
// on_head_end().
bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Used when the status line carries no reason, as in HTTP/2. An unlisted code gives "", and the
// message then ends after the number.
std::string default_reason(long status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

std::string trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return std::string(s.substr(b, e - b));
}

// Folds ASCII capitals in `line` only, so `name` must be given in lower case.
bool iequals_prefix(std::string_view line, std::string_view name) {
  if (line.size() < name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = line[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != name[i]) return false;
  }
  return true;
}

// A decimal Content-Length; absent for a missing or empty header; throws for anything else.
std::optional<std::uint64_t> parse_content_length(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : *text) {
    // Signs, inner spaces and lists such as "5, 5" are refused here as well.
    if (c < '0' || c > '9') throw HttpError("invalid Content-Length: " + *text);
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the value cannot wrap. With value 1844674407370955161, digit 5
    // still fits and gives UINT64_MAX, while digit 6 lowers the bound to 1844674407370955160 and
    // throws.
    if (value > (UINT64_MAX - digit) / 10) throw HttpError("invalid Content-Length: " + *text);
    value = value * 10 + digit;
  }
  return value;
}

// One request, possibly over several redirects. The callbacks abort the transfer by returning an
// error to libcurl after recording why; the reason is turned into an exception after the
// transfer returns.
class Transfer {
 public:
  enum class Method { kGet, kPostJson };

  Transfer(Method method, std::string url, std::string user_agent, double timeout,
           std::function<bool()> stop_requested, std::string stopped_text)
      : method_(method),
        url_(std::move(url)),
        user_agent_(std::move(user_agent)),
        stop_requested_(std::move(stop_requested)),
        stopped_text_(std::move(stopped_text)) {
    // The negated comparison also catches NaN. Zero, negative, NaN and infinite time-outs all
    // become 1 ms.
    if (!(timeout > 0) || !std::isfinite(timeout)) timeout = 0.001;
    timeout_ = seconds(timeout);
  }

  // The cap of 1e6 seconds keeps the conversion to clock ticks within range, however large the
  // argument.
  static Clock::duration seconds(double s) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::min(s, 1e6)));
  }

  // The whole call's bound, as a multiple of the time-out; 0 (or less): none.
  void set_deadline_factor(double factor) {
    // The span comes from the already adjusted timeout_: 5 s with factor 6 gives 30 s. Only a
    // length is stored here; run() fixes the point in time.
    deadline_span_.reset();
    if (factor > 0 && std::isfinite(factor))
      deadline_span_ = seconds(std::chrono::duration<double>(timeout_).count() * factor);
  }
  void set_trust(const HttpTrust& trust) { ca_file_ = trust.ca_file; }

  // A zero window switches the rule off in on_progress(), so it is cleared first and set only for
  // a positive, finite length.
  void set_min_progress(const MinProgress& rule) {
    min_progress_bytes_ = rule.bytes;
    min_progress_window_ = {};
    if (rule.seconds > 0 && std::isfinite(rule.seconds)) min_progress_window_ = seconds(rule.seconds);
  }

  // libcurl is given a pointer into this string, not a copy, so it must stay unchanged until run()
  // returns.
  std::string post_body;
  std::function<void(const HttpHead&)> on_head;
  std::function<void(std::string_view)> on_body;  // throws to end the transfer

  // Runs the request; returns the final status (2xx) or throws.
  long run() {
    global_init();
    if (!is_acceptable_https_url(url_))
      throw HttpError("only https addresses without credentials are allowed");
    EasyHandle easy(curl_easy_init());
    if (!easy) throw HttpError("could not start a request");
    CURL* h = easy.get();
    Slist headers;
    if (method_ == Method::kPostJson) {
      // curl_slist_append returns null on failure and leaves the old list intact, so the head is
      // replaced only on success. "Expect:" without a value removes the header libcurl may add to
      // larger posts, which would make it wait for an interim answer.
      curl_slist* list = curl_slist_append(nullptr, "Content-Type: application/json");
      if (list) {
        curl_slist* more = curl_slist_append(list, "Expect:");
        if (more) list = more;
      }
      headers.reset(list);
    }
    // Fixed once before the loop, so all redirects share one deadline instead of each hop getting
    // a new one.
    if (deadline_span_) deadline_ = Clock::now() + *deadline_span_;
    for (int hop = 0;; ++hop) {
      // Asked before each hop too: a stop that came while no transfer ran sends nothing more.
      if (stop_requested_ && stop_requested_()) throw HttpError(stopped_text_);
      // Repeated for each hop because the address and the time left change. Keeping the same
      // handle lets libcurl reuse its connection.
      configure(h, headers.get());
      reset_response();
      const CURLcode rc = curl_easy_perform(h);
      // The recorded reasons are examined before rc: after a callback ends a transfer, rc holds
      // just a general code. Rethrowing here delivers the caller's own exception.
      if (callback_error_) std::rethrow_exception(callback_error_);
      if (redirect_) {
        // hop counts from 0, so five redirects allow six requests; a redirect in the answer to the
        // sixth throws.
        if (hop >= kMaxRedirects) throw HttpError("too many redirects");
        url_ = resolve_location();
        continue;
      }
      if (!failure_.empty()) throw HttpError(failure_, failure_status_);
      // Has to come before the rc test. on_head_end() cuts a successful post short, so libcurl
      // reports an error although the status is already known.
      if (method_ == Method::kPostJson && head_done_) return status_;
      if (rc != CURLE_OK) throw HttpError(errbuf_[0] ? std::string(errbuf_) : curl_easy_strerror(rc));
      if (!head_done_) throw HttpError("no answer from the server");
      // Catches a short body, such as 80 bytes where 100 were announced; on_body_bytes() catches a
      // longer one. configure() asks for no content decoding, so both numbers count the same
      // bytes.
      if (content_length_ && received_ != *content_length_)
        throw HttpError("body length differs from its Content-Length");
      return status_;
    }
  }

 private:
  void configure(CURL* h, curl_slist* headers) {
    // An empty buffer tells run() that libcurl left no detail, and it then uses the general text
    // for the code.
    errbuf_[0] = '\0';
    curl_easy_setopt(h, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // followed here, so every hop is checked
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca_file_.empty()) {
      curl_easy_setopt(h, CURLOPT_CAINFO, ca_file_.c_str());
      // Clears any default certificate directory, which could otherwise be consulted besides the
      // given file.
      curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
      // Unlike null, an empty string also makes libcurl ignore the proxy environment variables.
      curl_easy_setopt(h, CURLOPT_PROXY, "");  // a server under a private authority is asked directly
    }
    // Keeps libcurl from using signals for time-outs, which would be unsuitable in a program with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout_).count();
    // At least 1, because libcurl reads 0 as its own default: a time-out of 0.0004 s would round
    // down to 0 ms.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<long long>(1, ms)));
    if (deadline_) {
      // The progress callback enforces the deadline; libcurl's own bound backs it up.
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - Clock::now()).count();
      // 0 would mean no limit, and a deadline already passed gives a negative number; both become
      // 1 ms.
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, left)));
    }
    curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent_.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf_);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::header_cb);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::write_cb);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    // Progress calls are off by default. Without this line, stop requests, the inactivity time-out
    // and the minimum progress would have no effect during a transfer.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Transfer::progress_cb);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 65536L);
    if (method_ == Method::kPostJson) {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      // With an explicit size, libcurl does not look for a terminating zero, so a body containing
      // zero bytes is sent whole.
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, post_body.data());
    } else {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
  }

  // Runs before each hop and again at each status line, so headers of an interim answer do not mix
  // with the next one's. The failure fields and deadline_ are left alone because they belong to
  // the whole call.
  void reset_response() {
    status_ = 0;
    reason_.clear();
    content_length_text_.reset();
    content_length_.reset();
    location_.reset();
    head_done_ = false;
    redirect_ = false;
    received_ = 0;
    last_activity_ = Clock::now();
    last_dl_ = last_ul_ = 0;
    window_start_ = last_activity_;
    window_bytes_ = 0;
  }

  // Setting a second address on the same handle resolves it against the first: path "/x/y" with
  // location "z" gives "/x/z". The result is checked again, since a location may name another
  // scheme or carry credentials. location_ must hold a value, which redirect_ guarantees.
  std::string resolve_location() const {
    UrlHandle u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url_.c_str(), 0) != CURLUE_OK ||
        curl_url_set(u.get(), CURLUPART_URL, location_->c_str(), 0) != CURLUE_OK)
      throw HttpError("invalid redirect address");
    std::string next = get_part(u.get(), CURLUPART_URL);
    if (!is_acceptable_https_url(next)) throw HttpError("redirect to an address other than https refused");
    return next;
  }

  // Returns false to end the transfer.
  bool on_header_line(std::string_view line) {
    if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
      // Only the final answer restarts the inactivity clock and the progress window: a server
      // sending interim answers (1xx) for ever must still time out.
      const Clock::time_point activity = last_activity_, window_start = window_start_;
      const curl_off_t dl = last_dl_, ul = last_ul_;
      reset_response();
      const std::size_t sp = line.find(' ');
      if (sp != std::string_view::npos) {
        std::string_view rest = line.substr(sp + 1);
        long code = 0;
        std::size_t i = 0;
        // "HTTP/1.1 404 Not Found" gives 404 and "Not Found". The bound on code stops after at
        // most four digits, so a long run cannot overflow.
        while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9' && code < 1000)
          code = code * 10 + (rest[i++] - '0');
        status_ = code;
        reason_ = trim(rest.substr(i));
      }
      if (status_ < 200) {
        last_activity_ = activity;
        window_start_ = window_start;
        last_dl_ = dl;  // the counts the next progress call compares with: unchanged
        last_ul_ = ul;
      }
      return true;
    }
    // libcurl passes one complete header line per call, and the blank one closes the head.
    if (trim(line).empty()) return on_head_end();
    // 15 and 9 are the lengths of the matched names. When a header is repeated, the last value
    // replaces the earlier ones; the length is parsed only at the end of the head.
    if (iequals_prefix(line, "content-length:")) content_length_text_ = trim(line.substr(15));
    else if (iequals_prefix(line, "location:")) location_ = trim(line.substr(9));
    return true;
  }

  bool on_head_end() {
    if (status_ < 200) return true;  // an interim answer; the real one follows
    // Returning false skips the redirect's body, and run() starts the next hop. A post, or a GET
    // without a usable location, falls through to the error status below.
    if (method_ == Method::kGet && is_redirect_status(status_) && location_ && !location_->empty()) {
      redirect_ = true;
      return false;
    }
    if (status_ > 299) {
      const std::string reason = reason_.empty() ? default_reason(status_) : reason_;
      failure_ = "HTTP Error " + std::to_string(status_) + (reason.empty() ? "" : ": " + reason);
      failure_status_ = status_;
      return false;
    }
    try {
      content_length_ = parse_content_length(content_length_text_);
      // Set only after the length has parsed, and before on_head runs. run() and on_body_bytes()
      // take it to mean that a 2xx head was accepted.
      head_done_ = true;
      if (on_head) on_head(HttpHead{status_, content_length_});
    } catch (...) {
      // An exception must not unwind through libcurl's C code, so it is kept here and rethrown by
      // run().
      callback_error_ = std::current_exception();
      return false;
    }
    // A report needs only the status: the answer's body is not read.
    return method_ != Method::kPostJson;
  }

  bool on_body_bytes(std::string_view bytes) {
    if (!head_done_) return bytes.empty();
    received_ += bytes.size();
    // Checked before the bytes are handed on, so the excess never reaches on_body: with 10
    // announced and 8 received, a piece of 3 makes 11 and fails.
    if (content_length_ && received_ > *content_length_) {
      failure_ = "body longer than its Content-Length";
      return false;
    }
    try {
      if (on_body) on_body(bytes);
    } catch (...) {
      callback_error_ = std::current_exception();
      return false;
    }
    return true;
  }

  // Called by libcurl throughout the transfer, also while it is idle. Activity is noted first, so
  // bytes that have just moved count before the time-outs are judged. Movement in either direction
  // counts, which keeps a slow upload alive.
  bool on_progress(curl_off_t dlnow, curl_off_t ulnow) {
    const auto now = Clock::now();
    if (dlnow != last_dl_ || ulnow != last_ul_) {
      last_dl_ = dlnow;
      last_ul_ = ulnow;
      last_activity_ = now;
    }
    if (stop_requested_) {
      bool stop = false;
      try {
        stop = stop_requested_();
      } catch (...) {
        callback_error_ = std::current_exception();
        return false;
      }
      if (stop) {
        failure_ = stopped_text_;
        return false;
      }
    }
    if (now - last_activity_ > timeout_ || (deadline_ && now >= *deadline_)) {
      failure_ = "timed out";
      return false;
    }
    if (min_progress_window_ != Clock::duration{} && now - window_start_ >= min_progress_window_) {
      // The lower bound of 0 keeps a negative difference from turning into a huge unsigned number.
      // With a rule of 1000 bytes and a window begun at 4000, a count of 4500 fails, while 5200
      // passes and starts the next window there.
      const auto moved = static_cast<std::uint64_t>(std::max<curl_off_t>(0, dlnow - window_bytes_));
      if (moved < min_progress_bytes_) {
        failure_ = "transfer too slow";
        return false;
      }
      window_start_ = now;
      window_bytes_ = dlnow;
    }
    return true;
  }

  // A header line holds at least one byte, so returning 0 differs from n and ends the transfer.
  static size_t header_cb(char* data, size_t size, size_t nitems, void* self) {
    const size_t n = size * nitems;
    return static_cast<Transfer*>(self)->on_header_line(std::string_view(data, n)) ? n : 0;
  }
  // For an empty piece, 0 would mean acceptance, so a refusal returns 1 instead.
  static size_t write_cb(char* data, size_t size, size_t nmemb, void* self) {
    const size_t n = size * nmemb;
    // Returning a different count makes libcurl end the transfer.
    return static_cast<Transfer*>(self)->on_body_bytes(std::string_view(data, n)) ? n : (n == 0 ? 1 : 0);
  }
  static int progress_cb(void* self, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    return static_cast<Transfer*>(self)->on_progress(dlnow, ulnow) ? 0 : 1;
  }

  Method method_;
  std::string url_;
  std::string user_agent_;
  std::string ca_file_;  // empty: the system's store
  // Serves both as the connection limit and as the longest allowed silence.
  Clock::duration timeout_{};
  std::function<bool()> stop_requested_;  // polled by the progress callback; empty: never stops
  std::string stopped_text_;              // the failure's text when it does
  char errbuf_[CURL_ERROR_SIZE] = {};

  // The answer being received.
  long status_ = 0;
  std::string reason_;
  std::optional<std::string> content_length_text_;
  std::optional<std::uint64_t> content_length_;
  std::optional<std::string> location_;
  bool head_done_ = false;
  // Set only together with a non-empty location_, which resolve_location() relies on.
  bool redirect_ = false;
  std::uint64_t received_ = 0;
  Clock::time_point last_activity_{};
  curl_off_t last_dl_ = 0, last_ul_ = 0;
  std::optional<Clock::duration> deadline_span_;
  // Absent when the call as a whole has no time limit.
  std::optional<Clock::time_point> deadline_;
  std::uint64_t min_progress_bytes_ = 0;
  Clock::duration min_progress_window_{};
  Clock::time_point window_start_{};
  // The download count at window_start_, from which progress in the window is measured.
  curl_off_t window_bytes_ = 0;

  // Why a callback ended the transfer.
  std::string failure_;
  // Stays 0 for failures other than an error status, and is passed on in HttpError.
  long failure_status_ = 0;
  // Takes precedence over failure_ in run().
  std::exception_ptr callback_error_;
};

}  // namespace

bool is_acceptable_https_url(const std::string& url) {
  if (url.empty() || has_unsafe_bytes(url)) return false;
  UrlHandle u(curl_url());
  // Without flags, the parser refuses an address that lacks a scheme instead of guessing one.
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  return acceptable(u.get());
}

HttpResponse https_get(const std::string& url, const std::string& user_agent, double timeout,
                       std::size_t body_limit, const std::function<bool()>& stop_requested,
                       double deadline_factor, const HttpTrust& trust) {
  HttpResponse response;
  Transfer t(Transfer::Method::kGet, url, user_agent, timeout, stop_requested, kRequestStopped);
  t.set_deadline_factor(deadline_factor);
  t.set_trust(trust);
  t.on_head = [&](const HttpHead& head) {
    // An announced length over the limit fails before any of the body is read; the check in
    // on_body covers answers that announce none.
    if (head.content_length && *head.content_length > body_limit) throw HttpError("response body too large");
    response.body.clear();
  };
  t.on_body = [&](std::string_view bytes) {
    // The stored body never exceeds the limit, so the subtraction cannot wrap, whereas a sum
    // might. With limit 100 and 90 bytes held, 10 more pass and 11 throw.
    if (bytes.size() > body_limit - response.body.size()) throw HttpError("response body too large");
    response.body.append(bytes);
  };
  response.status = t.run();
  return response;
}

long https_post_json(const std::string& url, const std::string& user_agent, std::string_view body,
                     double timeout, const std::function<bool()>& stop_requested, double deadline_factor,
                     const HttpTrust& trust) {
  Transfer t(Transfer::Method::kPostJson, url, user_agent, timeout, stop_requested, kRequestStopped);
  t.set_deadline_factor(deadline_factor);
  t.set_trust(trust);
  t.post_body = std::string(body);
  return t.run();
}

void https_get_stream(const std::string& url, const std::string& user_agent, double timeout,
                      std::size_t block_size, const std::function<void(const HttpHead&)>& on_head,
                      const std::function<void(std::string_view block)>& on_block,
                      const std::function<bool()>& stop_requested, const MinProgress& min_progress,
                      const HttpTrust& trust) {
  // With a size of 0, the loop below would take no bytes and never finish.
  if (block_size == 0) block_size = 1;
  std::string pending;
  Transfer t(Transfer::Method::kGet, url, user_agent, timeout, stop_requested, "download stopped");
  t.set_min_progress(min_progress);
  t.set_trust(trust);
  t.on_head = [&](const HttpHead& head) {
    pending.clear();
    if (on_head) on_head(head);
  };
  t.on_body = [&](std::string_view bytes) {
    while (!bytes.empty()) {
      // pending is always shorter than a block here, so at least one byte is taken. With blocks of
      // 4, pieces of 3 and 6 bytes yield two full blocks and leave 1 byte pending.
      const std::size_t take = std::min(bytes.size(), block_size - pending.size());
      pending.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      if (pending.size() == block_size) {
        if (on_block) on_block(pending);
        pending.clear();
      }
    }
  };
  t.run();
  // Reached only when run() succeeded, so the shorter last block is not delivered after a failed
  // transfer.
  if (!pending.empty() && on_block) on_block(pending);
}

}  // namespace kavro
