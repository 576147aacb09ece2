#pragma once
// The window's frame: the scrolling content area over the fixed bottom bar, and the deferred
// layout passes that keep the content's width, the preview row's height, the scrollbar and the
// scroll region in step with the window. The mouse wheel scrolls the content, application-wide,
// while the scrollbar shows. Widgets: content_canvas with content_scrollbar, the content's
// scroll_frame inside the canvas, and bottom_bar.
#include <array>
#include <memory>
#include <optional>
#include <string>

#include "tk/interp.h"
#include "tk/widget.h"
#include "views/theme_switch.h"

namespace kavro {

class ContentFrame {
 public:
  // NOLINTNEXTLINE(bugprone-reserved-identifier): the established name, kept
  static constexpr int _LAYOUT_SETTLE_MS = 40;

  ContentFrame(const tk::Widget& root, const ThemeSwitch& theme);
  // Cancels the pending passes and destroys the frame's widgets (with every panel's inside).
  ~ContentFrame();
  ContentFrame(const ContentFrame&) = delete;
  ContentFrame& operator=(const ContentFrame&) = delete;

  // The frame the content goes into, and the bar under it.
  const tk::Widget& scroll_frame() const { return scroll_frame_; }
  const tk::Widget& bottom_bar() const { return bottom_bar_; }
  // The row whose height the fit stretches to fill the visible area, and its least height.
  void set_fit_target(const tk::Widget& row, int min_height);
  // The canvas' and the scrollbar's colours after a theme switch.
  void apply_theme() const;
  // Fits the preview row to the visible height once the window has settled.
  void _schedule_fit();
  // Cancels the layout, fit and width jobs.
  void _cancel_jobs();

 private:
  void _on_mousewheel(int delta);
  void _on_canvas_configure(int width);
  void _schedule_layout_sync();
  void _run_layout_sync();
  // Shows the scrollbar once the content overflows by more than 8 pixels, and hides it as soon as
  // there is nothing to scroll; in between it stays as it is.
  void _sync_scrollbar();
  void _fit_preview_height();
  void _on_content_configure();
  void _apply_width();
  // Lets the geometry managers finish their pending work, so requested heights are the settled ones.
  void settle_geometry() const;

  tk::Interp& interp_;
  const ThemeSwitch& theme_;
  tk::Widget main_container_, bottom_bar_, canvas_holder_, canvas_, scrollbar_, scroll_frame_;
  std::string scroll_window_;
  tk::Widget fit_row_;
  int fit_min_height_ = 190;
  tk::ScopedTimer fit_job_, layout_job_, width_job_;
  std::optional<int> pending_width_;
  // The width last applied to the content; -1 before the first.
  int scroll_width_ = -1;
  std::optional<std::array<int, 4>> last_scrollregion_;
  // The application-wide wheel binding outlives this object until another frame replaces it.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kavro
