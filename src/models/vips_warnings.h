#pragma once
// What libvips says through GLib's log. Its loaders report many of their reasons (libpng's "Invalid
// IHDR data", "error in tile 0 x 80", "read gave 1 warnings") as warnings of the "VIPS" log domain
// rather than in its error buffer, and GLib's default handler prints them on standard error. The
// program keeps no log: take_vips_warnings() routes the domain to a handler of ours that prints
// nothing and hands each warning to the collection open where it was raised, so that a load that
// fails without a word in the error buffer can still say why.
#include <string>
#include <vector>

namespace kavro {

// Takes GLib's warnings and messages of the "VIPS" log domain for the rest of the process. Called
// once, before libvips starts (ensure_vips); safe from any thread.
void take_vips_warnings();

// While it lives, collects the libvips warnings raised on the thread that made it. Scopes nest per
// thread; the innermost one collects.
//
// A warning raised on one of libvips' own worker threads (a pipeline's decode runs there, not on
// the thread that asked for it) carries nothing that says whose pipeline the worker served. It is
// given to the one scope open in the whole process when there is exactly one; with none, or with
// two or more open at once, it belongs to no one and is dropped, so it can never end up in another
// load's reason. Warnings raised on any other thread without a scope of its own are dropped.
class VipsWarningScope {
 public:
  VipsWarningScope() noexcept;
  ~VipsWarningScope();
  VipsWarningScope(const VipsWarningScope&) = delete;
  VipsWarningScope& operator=(const VipsWarningScope&) = delete;

  // The warnings collected so far, in the order they were raised, each once, on one line and
  // separated by "; " (none of GLib's "VIPS-WARNING **" or process prefix); "" when there was none.
  std::string text() const;

 private:
  friend struct VipsLogSink;

  VipsWarningScope* outer_;  // the enclosing scope on this thread
  // The scopes open in the process, linked through these (guarded by the sink's mutex).
  VipsWarningScope* prev_ = nullptr;
  VipsWarningScope* next_ = nullptr;
  std::vector<std::string> messages_;  // guarded by the sink's mutex
};

}  // namespace kavro
