// The enlarged preview window.
#include "views/ui_large_preview.h"

#include <algorithm>

#include "models/kavro_processor.h"
#include "tk/modal.h"
#include "views/image_photo.h"
#include "views/kavro_icons.h"
#include "views/ui_fonts.h"

namespace kavro {

namespace {
// Shows the loaded image and its compressed result side by side in one modal window. Opening
// builds the widgets and schedules a first render; later size changes go through the same timer,
// so drawing happens after the layout has settled. A render compares the pane sizes with those
// last drawn, reads the controller once and scales each image into its pane. Closing cancels the
// timer, destroys the window and clears the stored handle, sizes and photos, which lets the next
// opening start afresh.
constexpr double kSizeFactor = 0.86;
constexpr int kBaseWidth = 900;
constexpr int kBaseHeight = 620;
constexpr int kMinWidth = 520;
constexpr int kMinHeight = 360;
constexpr int kRenderDelayMs = 110;
}  // namespace

// The controller and theme are held by reference and must outlive this object. No window is
// created until _show_large_preview runs.
LargePreview::LargePreview(const tk::Widget& root, KAVROCompressorController& controller,
                           const ThemeSwitch& theme)
    : interp_(root.interp()), root_(root), controller_(controller), theme_(theme) {}

LargePreview::~LargePreview() {
  // The open window's bindings name this object: they may not outlive it (the timer cancels itself).
  try {
    if (!large_win_.empty() && large_win_.exists()) large_win_.destroy();
  } catch (const std::exception&) {
    // The root, and with it the window, is already gone.
  }
}

void LargePreview::_show_large_preview() {
  if (!controller_.current_image()) {
    interp_.call("tk_messageBox", "-title", "Pratinjau", "-message", "Muat gambar terlebih dahulu.", "-icon",
                 "info", "-type", "ok");
    return;
  }
  // A second request brings the existing window forward; building another would clash with the
  // fixed name large_preview and overwrite the handles of the first.
  if (!large_win_.empty() && large_win_.exists()) {
    interp_.call("raise", large_win_);
    interp_.call("focus", large_win_);
    return;
  }

  const Palette& t = theme_.palette();
  tk::Widget win = root_.create_named("toplevel", "large_preview", "-background", t.bg);
  large_win_ = win;
  // Sizes left from an earlier window could equal the new ones and make the first render skip its
  // drawing.
  large_last_.reset();
  large_refs_.clear();

  interp_.call("wm", "title", win, "Pratinjau Besar \u2014 " + AppConfig::APP_NAME);
  interp_.call("wm", "minsize", win, kMinWidth, kMinHeight);
  interp_.call("wm", "resizable", win, true, true);

  // Centred on a span of at least the base size that starts at the main window's corner.
  interp_.call("update", "idletasks");
  // A main window of 800x600 counts as 900x620, which gives a preview of 774x533, placed 63 pixels
  // right of and 43 below the main window's corner.
  const int rw = std::max(root_.winfo_int("width"), kBaseWidth);
  const int rh = std::max(root_.winfo_int("height"), kBaseHeight);
  const int w = static_cast<int>(rw * kSizeFactor);
  const int h = static_cast<int>(rh * kSizeFactor);
  const int px = root_.winfo_int("rootx") + (rw - w) / 2;
  const int py = root_.winfo_int("rooty") + (rh - h) / 2;
  // Negative positions are raised to 0, so the window does not start beyond the left or top edge
  // of the screen.
  interp_.call("wm", "geometry", win,
               std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(std::max(px, 0)) + "+" +
                   std::to_string(std::max(py, 0)));

  const tk::List caption_font = ui_font(11, "bold");
  tk::Widget header = win.create("frame", "-background", t.bg2);
  header.pack("-fill", "x");
  tk::Widget orig_h = icon_label(header, "image", "Original", t.fg, t.bg2, caption_font).first;
  orig_h.pack("-side", "left", "-padx", 14, "-pady", 8);
  tk::Widget res_h =
      icon_label(header, "check", "Hasil", t.success, t.bg2, caption_font, 16, t.success).first;
  res_h.pack("-side", "right", "-padx", 14, "-pady", 8);

  tk::Widget body = win.create("frame", "-background", t.bg);
  body.pack("-fill", "both", "-expand", true, "-padx", 12, "-pady", tk::list(0, 12));
  // Equal weights in one uniform group give both panes the same width, whatever size of photo they
  // hold.
  for (int column : {0, 1})
    interp_.call("grid", "columnconfigure", body, column, "-weight", 1, "-uniform", "big");
  interp_.call("grid", "rowconfigure", body, 0, "-weight", 1);

  tk::Widget left =
      body.create("frame", "-background", t.bg, "-highlightthickness", 1, "-highlightbackground", t.border);
  left.grid("-row", 0, "-column", 0, "-sticky", "nsew", "-padx", tk::list(0, 6));
  tk::Widget right =
      body.create("frame", "-background", t.bg, "-highlightthickness", 1, "-highlightbackground", t.border);
  right.grid("-row", 0, "-column", 1, "-sticky", "nsew", "-padx", tk::list(6, 0));

  large_left_ = left.create_named("label", "large_left", "-background", t.bg, "-borderwidth", 0,
                                  "-highlightthickness", 0);
  large_left_.pack("-fill", "both", "-expand", true);
  // The text stays until a render finds a compressed image and replaces it with the photo.
  large_right_ =
      right.create_named("label", "large_right", "-background", t.bg, "-text", "Belum ada hasil kompresi",
                         "-foreground", t.fg3, "-font", ui_font(11), "-highlightthickness", 0);
  large_right_.pack("-fill", "both", "-expand", true);

  win.bind("<Escape>", [this] { _close_large_preview(); });
  // Sends the title bar's close box through the same cleanup as Escape; Tk's default would destroy
  // the window and leave the timer and photos behind.
  interp_.call("wm", "protocol", win, "WM_DELETE_WINDOW", win.callback([this] { _close_large_preview(); }));
  // A binding on the toplevel also serves every widget inside it.
  win.bind("<Configure>", [this] { _schedule_large_render(); });

  // Opened from a button press, the grab may have to wait for the window's first map.
  tk::make_modal(win, root_);
  interp_.call("focus", win);
  _schedule_large_render();
}

// Storing the new timer replaces the one before, so each resize event postpones the drawing by
// another kRenderDelayMs.
void LargePreview::_schedule_large_render() {
  if (large_win_.empty() || !large_win_.exists()) return;
  large_render_job_ = interp_.schedule(kRenderDelayMs, [this] { _render_large(); });
}

void LargePreview::_render_large() {
  // The window may have gone while the timer was running.
  if (large_win_.empty() || !large_win_.exists()) return;
  const std::array<int, 4> sizes{
      std::max(large_left_.winfo_int("width"), 1), std::max(large_left_.winfo_int("height"), 1),
      std::max(large_right_.winfo_int("width"), 1), std::max(large_right_.winfo_int("height"), 1)};
  // Configure events also arrive for moves and for widgets inside the window; with unchanged pane
  // sizes the costly scaling is skipped.
  if (large_last_ && *large_last_ == sizes) return;
  large_last_ = sizes;
  // Both panes from one reading of the controller, so they always show one load and its result.
  const ControllerState state = controller_.state();
  _render_large_pane(large_left_, state.current_image, "orig");
  _render_large_pane(large_right_, state.compressed_image, "comp");
}

void LargePreview::_render_large_pane(const tk::Widget& label, const ImagePtr& image,
                                      const std::string& key) {
  if (!image) return;
  const int bw = std::max(label.winfo_int("width"), 1);
  const int bh = std::max(label.winfo_int("height"), 1);
  // Leaves the pane as it is; the resize event that comes with the real layout schedules another
  // render.
  if (bw <= 1 || bh <= 1) return;  // not laid out yet
  const int iw = image->width();
  const int ih = image->height();
  // The smaller ratio makes the whole image fit, and the 1.0 prevents enlarging. An image of
  // 4000x3000 in a pane of 400x500 gets min(0.1, 0.167, 1.0) = 0.1 and is drawn at 400x300.
  const double scale = std::min({static_cast<double>(bw) / iw, static_cast<double>(bh) / ih, 1.0});
  // At least one pixel, since a very long, thin image could otherwise round down to 0 on its short
  // side.
  const int tw = std::max(static_cast<int>(iw * scale), 1);
  const int th = std::max(static_cast<int>(ih * scale), 1);
  // An image that already fits is used directly, without resampling.
  const ImagePtr scaled = tw == iw && th == ih ? image : derived_image(lanczos_resize(image->pixels, tw, th));
  tk::Photo photo = make_photo(interp_, *scaled);
  // Holds the photo for as long as the label shows it; a later render overwrites the entry and
  // closing clears it.
  large_refs_[key] = photo;
  label.configure("-image", photo, "-text", "");
}

void LargePreview::_close_large_preview() {
  if (large_win_.empty()) return;
  const tk::Widget win = large_win_;
  // Cancelled before the window is destroyed, so no render fires for a window that is being taken
  // down.
  large_render_job_.cancel();
  // Release and destruction are tried separately: a failed release must not keep the window open,
  // and a failure of either must not stop the state below from being cleared.
  try {
    interp_.call("grab", "release", win);
  } catch (const std::exception&) {
  }
  try {
    win.destroy();
  } catch (const std::exception&) {
  }
  large_win_ = {};
  large_last_.reset();
  large_refs_.clear();
}

}  // namespace kavro
