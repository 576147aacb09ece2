// The scrolling content area, the fixed bottom bar and the deferred layout passes.
#include "views/content_frame.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "tk/wheel.h"

namespace kavro {

ContentFrame::ContentFrame(const tk::Widget& root, const ThemeSwitch& theme)
    : interp_(root.interp()), theme_(theme) {
  const Palette& t = theme_.palette();
  main_container_ = root.create("frame", "-background", t.bg);
  main_container_.pack("-fill", "both", "-expand", true);

  bottom_bar_ = main_container_.create_named("frame", "bottom_bar", "-background", t.bg2);
  bottom_bar_.pack("-side", "bottom", "-fill", "x");
  tk::Widget rule = bottom_bar_.create("frame", "-height", 1, "-background", t.border);
  rule.pack("-fill", "x");

  canvas_holder_ = main_container_.create("frame", "-background", t.bg);
  canvas_holder_.pack("-side", "top", "-fill", "both", "-expand", true);

  canvas_ =
      canvas_holder_.create_named("canvas", "content_canvas", "-background", t.bg, "-highlightthickness", 0);
  canvas_.pack("-side", "left", "-fill", "both", "-expand", true);

  scrollbar_ = canvas_holder_.create_named("scrollbar", "content_scrollbar", "-orient", "vertical",
                                           "-command", tk::list(canvas_.path(), "yview"), "-background",
                                           t.bg3, "-troughcolor", t.bg, "-activebackground", t.accent);
  canvas_.configure("-yscrollcommand", tk::list(scrollbar_.path(), "set"));

  scroll_frame_ = canvas_.create_named("frame", "scroll_frame", "-background", t.bg);
  scroll_window_ = canvas_.call("create", "window", 0, 0, "-anchor", "nw", "-window", scroll_frame_).str();

  scroll_frame_.bind("<Configure>", [this] { _on_content_configure(); });
  canvas_.bind("<Configure>", [this](tk::Call& call) { _on_canvas_configure(call.to_int(0)); }, {"%w"});
  tk::bind_mousewheel(interp_, "all", [this, alive = std::weak_ptr<bool>(alive_)](int delta) {
    if (!alive.expired()) _on_mousewheel(delta);
  });
}

ContentFrame::~ContentFrame() {
  // The widgets' bindings name the panels, which are gone by now.
  try {
    if (main_container_.exists()) main_container_.destroy();
  } catch (const std::exception&) {
    // The root, and with it every widget, is already gone.
  }
}

void ContentFrame::set_fit_target(const tk::Widget& row, int min_height) {
  fit_row_ = row;
  fit_min_height_ = min_height;
}

void ContentFrame::apply_theme() const {
  const Palette& t = theme_.palette();
  canvas_.configure("-background", t.bg);
  scrollbar_.configure("-background", t.bg3, "-troughcolor", t.bg, "-activebackground", t.accent);
}

void ContentFrame::_cancel_jobs() {
  for (tk::ScopedTimer* job : {&layout_job_, &fit_job_, &width_job_}) job->cancel();
}

void ContentFrame::_on_canvas_configure(int width) {
  pending_width_ = width;
  if (!width_job_) width_job_ = interp_.schedule_idle([this] { _apply_width(); });
}

void ContentFrame::_apply_width() {
  if (!pending_width_ || *pending_width_ <= 1) return;
  const int width = *pending_width_;
  if (width != scroll_width_) {
    scroll_width_ = width;
    canvas_.call("itemconfigure", scroll_window_, "-width", width);
  }
  _schedule_layout_sync();
}

void ContentFrame::_on_content_configure() { _schedule_layout_sync(); }

void ContentFrame::_schedule_layout_sync() {
  layout_job_ = interp_.schedule(_LAYOUT_SETTLE_MS, [this] { _run_layout_sync(); });
}

void ContentFrame::_run_layout_sync() {
  fit_job_.cancel();
  _fit_preview_height();
  // A height the fit has just given the image row reaches the content's requested height only
  // when the geometry is next computed; the scrollbar and the region are decided on that.
  settle_geometry();
  _sync_scrollbar();
  const int w = canvas_.winfo_int("width");
  const int h = std::max(scroll_frame_.winfo_int("reqheight"), canvas_.winfo_int("height"));
  const std::array<int, 4> region{0, 0, w, h};
  if (!last_scrollregion_ || *last_scrollregion_ != region) {
    last_scrollregion_ = region;
    canvas_.configure("-scrollregion", tk::list(0, 0, w, h));
  }
}

void ContentFrame::_sync_scrollbar() {
  const int content_h = scroll_frame_.winfo_int("reqheight");
  const int canvas_h = canvas_.winfo_int("height");
  const bool shown = !scrollbar_.manager().empty();
  if (!shown && content_h > canvas_h + 8) {
    scrollbar_.place("-relx", 1.0, "-rely", 0.0, "-relheight", 1.0, "-anchor", "ne");
  } else if (shown && content_h <= canvas_h) {
    scrollbar_.place_forget();
  }
}

void ContentFrame::settle_geometry() const { interp_.call("update", "idletasks"); }

void ContentFrame::_schedule_fit() {
  fit_job_ = interp_.schedule(120, [this] { _fit_preview_height(); });
}

void ContentFrame::_fit_preview_height() {
  if (fit_row_.empty() || !fit_row_.exists()) return;
  // The fit timer and a layout pass can fire in one batch: the second fit would otherwise read the
  // content's height from before the first one's change and overshoot by that change.
  settle_geometry();
  const int base = scroll_frame_.winfo_int("reqheight") - fit_row_.winfo_int("reqheight");
  const int target = std::max(fit_min_height_, canvas_.winfo_int("height") - base);
  const int current = fit_row_.cget("-height").to_int();
  if (std::abs(current - target) >= 4) fit_row_.configure("-height", target);
}

void ContentFrame::_on_mousewheel(int delta) {
  if (scrollbar_.manager().empty()) return;
  const int n = static_cast<int>(std::trunc(delta / 120.0 * -1));
  if (n != 0) canvas_.call("yview", "scroll", n, "units");
}

}  // namespace kavro
