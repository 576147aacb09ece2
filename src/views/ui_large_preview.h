#pragma once
// The enlarged preview: a resizable window, modal to the main window, showing the loaded image and
// the compressed result side by side at the largest size that fits each pane (never enlarged). It
// draws from the controller's full-size images. A burst of resize events is drawn once, after the
// last of them, and a render whose pane sizes have not changed draws nothing. The window is
// .large_preview, its panes' labels large_left and large_right.
#include <array>
#include <map>
#include <optional>
#include <string>

#include "controllers/kavro_compressor_controller.h"
#include "tk/interp.h"
#include "tk/photo.h"
#include "tk/widget.h"
#include "views/theme_switch.h"

namespace kavro {

class LargePreview {
 public:
  LargePreview(const tk::Widget& root, KAVROCompressorController& controller, const ThemeSwitch& theme);
  // Cancels a pending render and closes an open window.
  ~LargePreview();
  LargePreview(const LargePreview&) = delete;
  LargePreview& operator=(const LargePreview&) = delete;

  // Opens the window (a notice instead while no image is loaded), or raises the open one.
  void _show_large_preview();

 private:
  void _schedule_large_render();
  void _render_large();
  // Escape and the title bar's close box.
  void _close_large_preview();
  void _render_large_pane(const tk::Widget& label, const ImagePtr& image, const std::string& key);

  tk::Interp& interp_;
  tk::Widget root_;
  KAVROCompressorController& controller_;
  const ThemeSwitch& theme_;
  // Empty while no window is open.
  tk::Widget large_win_, large_left_, large_right_;
  tk::ScopedTimer large_render_job_;
  // The photos the two panes show, under "orig" and "comp".
  std::map<std::string, tk::Photo> large_refs_;
  // Pane sizes of the last render: left width, left height, right width, right height.
  std::optional<std::array<int, 4>> large_last_;
};

}  // namespace kavro
