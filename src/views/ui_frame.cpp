// The scrolling content area, the fixed bottom bar, the content builder and the deferred layout
// passes that keep width, preview height, scrollbar and scroll region in step with the window.
#include <cmath>
#include <cstdlib>

#include "tk/wheel.h"
#include "views/kavro_responsive_ui.h"

namespace kavro {

// Builds the main window's widget tree and keeps its scrolling part in step with size changes. The
// content sits in a frame embedded in a canvas. A canvas resize first goes through an idle
// callback that sets the embedded frame's width and then, like a change of the content's own size,
// through a delayed layout pass. That pass fits the preview height, shows or hides the scrollbar
// and sets the scroll region, in that order. Stored job handles and last applied values merge
// bursts of events and skip repeated work.
void KAVROResponsiveUI::setup_ui() {
  const Palette& t = *theme;
  main_container = root.create("frame", "-background", t.at("bg"));
  main_container.pack("-fill", "both", "-expand", true);

  bottom_bar = main_container.create("frame", "-background", t.at("bg2"));
  // Packed before the canvas holder because pack hands out space in packing order: in a short
  // window the canvas shrinks first and the bar keeps its height.
  bottom_bar.pack("-side", "bottom", "-fill", "x");
  tk::Widget rule = bottom_bar.create("frame", "-height", 1, "-background", t.at("border"));
  rule.pack("-fill", "x");

  canvas_holder = main_container.create("frame", "-background", t.at("bg"));
  canvas_holder.pack("-side", "top", "-fill", "both", "-expand", true);

  canvas = canvas_holder.create("canvas", "-background", t.at("bg"), "-highlightthickness", 0);
  canvas.pack("-side", "left", "-fill", "both", "-expand", true);

  scrollbar = canvas_holder.create("scrollbar", "-orient", "vertical", "-command", tk::list(canvas.path(), "yview"),
                                   "-background", t.at("bg3"), "-troughcolor", t.at("bg"), "-activebackground",
                                   t.at("accent"));
  canvas.configure("-yscrollcommand", tk::list(scrollbar.path(), "set"));

  scroll_frame = canvas.create("frame", "-background", t.at("bg"));
  scroll_window = canvas.call("create", "window", 0, 0, "-anchor", "nw", "-window", scroll_frame).str();

  scroll_frame.bind("<Configure>", [this] { _on_content_configure(); });
  canvas.bind("<Configure>", [this](tk::Call& call) { _on_canvas_configure(call.to_int(0)); }, {"%w"});
  tk::bind_mousewheel(interp, "all", [this](int delta) { _on_mousewheel(delta); });

  build_content();
  create_status(bottom_bar);
  _recolor_ttk();
}

void KAVROResponsiveUI::build_content() {
  const Palette& t = *theme;
  tk::Widget content = scroll_frame.create("frame", "-background", t.at("bg"));
  content.pack("-fill", "both", "-expand", true, "-padx", 16, "-pady", 6);

  create_header(content);
  create_preview(content);
  create_info(content);

  tk::Widget row_outer = content.create("frame", "-background", t.at("bg2"));
  row_outer.pack("-fill", "x", "-pady", tk::list(0, 6));
  tk::Widget row = row_outer.create("frame", "-background", t.at("bg"));
  row.pack("-fill", "x", "-padx", 12);
  // Weights 3 and 1 in one uniform group hold the columns to a fixed split whatever they contain:
  // a row of 1000 pixels gives 750 and 250.
  interp.call("grid", "columnconfigure", row, 0, "-weight", 3, "-uniform", "cols");
  interp.call("grid", "columnconfigure", row, 1, "-weight", 1, "-uniform", "cols");
  interp.call("grid", "rowconfigure", row, 0, "-weight", 1);

  create_settings(row);
  create_actions(row);

  tk::Widget spacer = content.create("frame", "-height", 4, "-background", t.at("bg"));
  spacer.pack();

  _schedule_fit();
}

void KAVROResponsiveUI::_on_canvas_configure(int width) {
  _pending_width = width;
  // A job already waiting reads the newest _pending_width when it runs, so a burst of resize
  // events sets the content width once.
  if (!_width_job) _width_job = interp.after_idle([this] { _apply_width(); });
}

void KAVROResponsiveUI::_apply_width() {
  _width_job = {};
  // Tk reports a width of 1 for a widget not yet laid out; applying it would squeeze the content
  // to nothing.
  if (!_pending_width || *_pending_width <= 1) return;
  const int width = *_pending_width;
  if (width != _scroll_width) {
    _scroll_width = width;
    canvas.call("itemconfigure", scroll_window, "-width", width);
  }
  _schedule_layout_sync();
}

void KAVROResponsiveUI::_on_content_configure() { _schedule_layout_sync(); }

void KAVROResponsiveUI::_schedule_layout_sync() {
  // Each call restarts the delay, so the pass runs once events have paused for _LAYOUT_SETTLE_MS.
  if (_layout_job) interp.cancel(_layout_job);
  _layout_job = interp.after(_LAYOUT_SETTLE_MS, [this] { _run_layout_sync(); });
}

void KAVROResponsiveUI::_run_layout_sync() {
  _layout_job = {};
  // The fit runs directly below, so one still waiting from _schedule_fit would just repeat it.
  if (_fit_job) {
    interp.cancel(_fit_job);
    _fit_job = {};
  }
  _fit_preview_height();
  _sync_scrollbar();
  const int w = canvas.winfo_int("width");
  // Never less than the canvas height, so content shorter than the canvas has nowhere to scroll.
  const int h = std::max(scroll_frame.winfo_int("reqheight"), canvas.winfo_int("height"));
  const std::array<int, 4> region{0, 0, w, h};
  if (!_last_scrollregion || *_last_scrollregion != region) {
    _last_scrollregion = region;
    canvas.configure("-scrollregion", tk::list(0, 0, w, h));
  }
}

void KAVROResponsiveUI::_sync_scrollbar() {
  const int content_h = scroll_frame.winfo_int("reqheight");
  const int canvas_h = canvas.winfo_int("height");
  const bool shown = !scrollbar.manager().empty();
  // The two thresholds differ so that the scrollbar does not flicker around the limit: with a
  // canvas 600 high it appears at a content height of 609 and goes at 598.
  if (!shown && content_h > canvas_h + 8) {
    scrollbar.place("-relx", 1.0, "-rely", 0.0, "-relheight", 1.0, "-anchor", "ne");
  } else if (shown && content_h <= canvas_h - 2) {
    scrollbar.place_forget();
  }
}

void KAVROResponsiveUI::_schedule_fit() {
  if (_fit_job) interp.cancel(_fit_job);
  _fit_job = interp.after(120, [this] { _fit_preview_height(); });
}

void KAVROResponsiveUI::_fit_preview_height() {
  _fit_job = {};
  if (preview_images.empty() || !preview_images.exists()) return;
  // The height needed by everything except the preview. With content at 650, the preview at 190
  // and a canvas of 700, base is 460 and the preview grows to 240.
  const int base = scroll_frame.winfo_int("reqheight") - preview_images.winfo_int("reqheight");
  const int target = std::max(_preview_min_height, canvas.winfo_int("height") - base);
  const int current = preview_images.cget("-height").to_int();
  // A new height resizes the content, which schedules another pass; ignoring differences under 4
  // pixels lets these passes come to rest.
  if (std::abs(current - target) >= 4) preview_images.configure("-height", target);
}

void KAVROResponsiveUI::_on_mousewheel(int delta) {
  if (scrollbar.manager().empty()) return;
  // One wheel notch of 120 gives -1, a unit upwards; a delta of 60 truncates to 0 and does not
  // scroll.
  const int n = static_cast<int>(std::trunc(delta / 120.0 * -1));
  if (n != 0) canvas.call("yview", "scroll", n, "units");
}

}  // namespace kavro
