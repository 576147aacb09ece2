/*
 * Takes the Tk input grab for a toplevel, now or later. make_modal tries at once when the window
 * is viewable and hands a refused grab to a timer chain; an unmapped window gets a one-shot event
 * handler that starts the same chain when it is mapped. The later attempts run from the event
 * loop, so nothing here blocks.
 */
#include "tk/modal.h"

#include <tcl.h>
#include <tk.h>

namespace kavro::tk {
namespace {

constexpr int kRetries = 20;
constexpr int kRetryMs = 50;

// Each refusal spends one of left, so a start at 20 allows 21 attempts over about one second (20 x
// 50 ms).
void grab_with_retries(const Widget& top, int left) {
  if (!top.exists() || try_grab(top) || left <= 0) return;
  top.interp().after(kRetryMs, [top, left] { grab_with_retries(top, left - 1); });
}

struct MapWatch {
  Widget top;
  Tk_Window window;
};

void map_watch_event(ClientData cd, XEvent* event) {
  if (event->type != MapNotify && event->type != DestroyNotify) return;
  auto* watch = static_cast<MapWatch*>(cd);
  // The handler goes on the first map or destroy, so a later unmap and map does not grab again,
  // and the watch can be freed on both paths.
  Tk_DeleteEventHandler(watch->window, StructureNotifyMask, map_watch_event, watch);
  Widget top = watch->top;
  const bool mapped = event->type == MapNotify;
  delete watch;
  if (!mapped) return;
  try {
    grab_with_retries(top, kRetries);
  } catch (const std::exception& e) {
    report_callback_error(e.what());
  }
}

}  // namespace

bool try_grab(const Widget& top) noexcept {
  try {
    top.interp().call("grab", "set", top);
    return true;
  } catch (...) {
    return false;
  }
}

bool make_modal(const Widget& top, const Widget& parent) {
  Interp& in = top.interp();
  try {
    in.call("wm", "transient", top, parent);
  } catch (const TclError&) {
    // A parent that is no toplevel or already gone: the dialog still works.
  }
  bool viewable = false;
  try {
    viewable = top.winfo("viewable").to_bool();
  } catch (const TclError&) {
    return false;
  }
  if (viewable && try_grab(top)) return true;
  if (viewable) {
    grab_with_retries(top, kRetries);
    return false;
  }
  const std::string& path = top.path();
  Tk_Window main = Tk_MainWindow(in.raw());
  Tk_Window win = main ? Tk_NameToWindow(in.raw(), path.c_str(), main) : nullptr;
  if (!win) return false;
  Tk_CreateEventHandler(win, StructureNotifyMask, map_watch_event, new MapWatch{top, win});
  return false;
}

}  // namespace kavro::tk
