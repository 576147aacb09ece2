#include "models/vips_warnings.h"

#include <glib.h>
#include <vips/vips.h>

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <string_view>

namespace kavro {

namespace {

// A damaged file can make a decoder warn once per row; a reason needs the first few.
constexpr std::size_t kMaxMessages = 8;
constexpr std::size_t kMaxMessageBytes = 300;

thread_local VipsWarningScope* t_innermost = nullptr;

// One line: every run of line breaks, tabs and spaces becomes one space, none at either end; cut at
// kMaxMessageBytes without splitting a UTF-8 sequence.
std::string one_line(std::string_view message) {
  std::string out;
  bool gap = false;
  for (const char c : message) {
    if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
      gap = !out.empty();
      continue;
    }
    if (gap) out += ' ';
    gap = false;
    out += c;
  }
  if (out.size() > kMaxMessageBytes) {
    std::size_t cut = kMaxMessageBytes;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0U) == 0x80U) --cut;
    out.resize(cut);
  }
  return out;
}

}  // namespace

// The handler and the list of open scopes it delivers to.
struct VipsLogSink {
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  // Guarded by mutex().
  static VipsWarningScope*& head() {
    static VipsWarningScope* first = nullptr;
    return first;
  }

  static void open(VipsWarningScope* scope) {
    const std::lock_guard lock(mutex());
    scope->next_ = head();
    if (head()) head()->prev_ = scope;
    head() = scope;
  }

  static void close(VipsWarningScope* scope) {
    const std::lock_guard lock(mutex());
    if (scope->prev_) {
      scope->prev_->next_ = scope->next_;
    } else {
      head() = scope->next_;
    }
    if (scope->next_) scope->next_->prev_ = scope->prev_;
    scope->prev_ = scope->next_ = nullptr;
  }

  static void deliver(std::string_view raw) {
    std::string message = one_line(raw);
    if (message.empty()) return;
    VipsWarningScope* const own = t_innermost;
    const bool worker = own == nullptr && vips_thread_isvips();
    if (own == nullptr && !worker) return;
    const std::lock_guard lock(mutex());
    VipsWarningScope* target = own;
    if (worker) {
      // Only when the pipeline this worker serves can be nobody else's.
      VipsWarningScope* const only = head();
      if (only == nullptr || only->next_ != nullptr) return;
      target = only;
    }
    std::vector<std::string>& messages = target->messages_;
    if (messages.size() >= kMaxMessages) return;
    if (std::find(messages.begin(), messages.end(), message) != messages.end()) return;
    messages.push_back(std::move(message));
  }

  static void on_log(const gchar* /*domain*/, GLogLevelFlags /*level*/, const gchar* message,
                     gpointer /*data*/) {
    // Nothing may escape into libvips' C code; a warning lost to a failed allocation is no loss.
    try {
      if (message) deliver(message);
    } catch (...) {
      // Dropping the warning is the only answer here.
    }
  }
};

void take_vips_warnings() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The fatal and recursion flags ride on the level when G_DEBUG makes warnings fatal; the
    // handler takes those too (GLib still aborts after it for a fatal one).
    const auto levels = static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE |
                                                    G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION);
    g_log_set_handler("VIPS", levels, &VipsLogSink::on_log, nullptr);
  });
}

VipsWarningScope::VipsWarningScope() noexcept : outer_(t_innermost) {
  VipsLogSink::open(this);
  t_innermost = this;
}

VipsWarningScope::~VipsWarningScope() {
  t_innermost = outer_;
  VipsLogSink::close(this);
}

std::string VipsWarningScope::text() const {
  const std::lock_guard lock(VipsLogSink::mutex());
  std::string out;
  for (const std::string& m : messages_) {
    if (!out.empty()) out += "; ";
    out += m;
  }
  return out;
}

}  // namespace kavro
