// The enlarged preview: a resizable window, modal to the main window, showing the loaded image and
// the compressed result side by side at the largest size that fits each pane (never enlarged). It
// draws from the controller's full-size images. A burst of resize events is drawn once, after the
// last of them, and a render whose pane sizes have not changed draws nothing.
#include <algorithm>

#include "models/kavro_processor.h"
#include "tk/modal.h"
#include "views/image_photo.h"
#include "views/kavro_icons.h"
#include "views/kavro_responsive_ui.h"

namespace kavro {

namespace {
constexpr double kSizeFactor = 0.86;
constexpr int kBaseWidth = 900;
constexpr int kBaseHeight = 620;
constexpr int kMinWidth = 520;
constexpr int kMinHeight = 360;
constexpr int kRenderDelayMs = 110;
}  // namespace

void KAVROResponsiveUI::_show_large_preview() {
  if (!controller.current_image()) {
    interp.call("tk_messageBox", "-title", "Pratinjau", "-message", "Muat gambar terlebih dahulu.", "-icon", "info",
                "-type", "ok");
    return;
  }
  if (!_large_win.empty() && _large_win.exists()) {
    interp.call("raise", _large_win);
    interp.call("focus", _large_win);
    return;
  }

  const Palette& t = *theme;
  tk::Widget win = root.create("toplevel", "-background", t.at("bg"));
  _large_win = win;
  _large_render_job = {};
  _large_last.reset();
  _large_refs.clear();

  interp.call("wm", "title", win, "Pratinjau Besar \u2014 " + AppConfig::APP_NAME);
  interp.call("wm", "minsize", win, kMinWidth, kMinHeight);
  interp.call("wm", "resizable", win, true, true);

  // Centred on a span of at least the base size that starts at the main window's corner.
  interp.call("update", "idletasks");
  const int rw = std::max(root.winfo_int("width"), kBaseWidth);
  const int rh = std::max(root.winfo_int("height"), kBaseHeight);
  const int w = static_cast<int>(rw * kSizeFactor);
  const int h = static_cast<int>(rh * kSizeFactor);
  const int px = root.winfo_int("rootx") + (rw - w) / 2;
  const int py = root.winfo_int("rooty") + (rh - h) / 2;
  interp.call("wm", "geometry", win,
              std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(std::max(px, 0)) + "+" +
                  std::to_string(std::max(py, 0)));

  const tk::List caption_font = tk::list("Segoe UI", 11, "bold");
  tk::Widget header = win.create("frame", "-background", t.at("bg2"));
  header.pack("-fill", "x");
  tk::Widget orig_h = icon_label(header, "image", "Original", t.at("fg"), t.at("bg2"), caption_font).first;
  orig_h.pack("-side", "left", "-padx", 14, "-pady", 8);
  tk::Widget res_h =
      icon_label(header, "check", "Hasil", t.at("success"), t.at("bg2"), caption_font, 16, t.at("success")).first;
  res_h.pack("-side", "right", "-padx", 14, "-pady", 8);

  tk::Widget body = win.create("frame", "-background", t.at("bg"));
  body.pack("-fill", "both", "-expand", true, "-padx", 12, "-pady", tk::list(0, 12));
  for (int column : {0, 1}) interp.call("grid", "columnconfigure", body, column, "-weight", 1, "-uniform", "big");
  interp.call("grid", "rowconfigure", body, 0, "-weight", 1);

  tk::Widget left = body.create("frame", "-background", t.at("bg"), "-highlightthickness", 1,
                                "-highlightbackground", t.at("border"));
  left.grid("-row", 0, "-column", 0, "-sticky", "nsew", "-padx", tk::list(0, 6));
  tk::Widget right = body.create("frame", "-background", t.at("bg"), "-highlightthickness", 1,
                                 "-highlightbackground", t.at("border"));
  right.grid("-row", 0, "-column", 1, "-sticky", "nsew", "-padx", tk::list(6, 0));

  _large_left = left.create("label", "-background", t.at("bg"), "-borderwidth", 0, "-highlightthickness", 0);
  _large_left.pack("-fill", "both", "-expand", true);
  _large_right = right.create("label", "-background", t.at("bg"), "-text", "Belum ada hasil kompresi", "-foreground",
                              t.at("fg3"), "-font", tk::list("Segoe UI", 11), "-highlightthickness", 0);
  _large_right.pack("-fill", "both", "-expand", true);

  win.bind("<Escape>", [this] { _close_large_preview(); });
  interp.call("wm", "protocol", win, "WM_DELETE_WINDOW", win.callback([this] { _close_large_preview(); }));
  // A binding on the toplevel also serves every widget inside it.
  win.bind("<Configure>", [this] { _schedule_large_render(); });

  // Opened from a button press, the grab may have to wait for the window's first map.
  tk::make_modal(win, root);
  interp.call("focus", win);
  _schedule_large_render();
}

void KAVROResponsiveUI::_schedule_large_render() {
  if (_large_win.empty() || !_large_win.exists()) return;
  if (_large_render_job) interp.cancel(_large_render_job);
  std::weak_ptr<int> alive = _alive;
  _large_render_job = interp.after(kRenderDelayMs, [this, alive] {
    if (alive.lock()) _render_large();
  });
}

void KAVROResponsiveUI::_render_large() {
  _large_render_job = {};
  if (_large_win.empty() || !_large_win.exists()) return;
  const std::array<int, 4> sizes{std::max(_large_left.winfo_int("width"), 1),
                                 std::max(_large_left.winfo_int("height"), 1),
                                 std::max(_large_right.winfo_int("width"), 1),
                                 std::max(_large_right.winfo_int("height"), 1)};
  if (_large_last && *_large_last == sizes) return;
  _large_last = sizes;
  _render_large_pane(_large_left, controller.current_image(), "orig");
  _render_large_pane(_large_right, controller.compressed_image(), "comp");
}

void KAVROResponsiveUI::_render_large_pane(const tk::Widget& label, const ImagePtr& image, const std::string& key) {
  if (!image) return;
  const int bw = std::max(label.winfo_int("width"), 1);
  const int bh = std::max(label.winfo_int("height"), 1);
  if (bw <= 1 || bh <= 1) return;  // not laid out yet
  const int iw = image->width();
  const int ih = image->height();
  const double scale = std::min({static_cast<double>(bw) / iw, static_cast<double>(bh) / ih, 1.0});
  const int tw = std::max(static_cast<int>(iw * scale), 1);
  const int th = std::max(static_cast<int>(ih * scale), 1);
  const ImagePtr scaled = tw == iw && th == ih ? image : derived_image(lanczos_resize(image->pixels, tw, th));
  tk::Photo photo = make_photo(interp, *scaled);
  _large_refs[key] = photo;
  label.configure("-image", photo, "-text", "");
}

void KAVROResponsiveUI::_close_large_preview() {
  if (_large_win.empty()) return;
  const tk::Widget win = _large_win;
  interp.cancel(_large_render_job);
  _large_render_job = {};
  try {
    interp.call("grab", "release", win);
  } catch (const std::exception&) {
  }
  try {
    win.destroy();
  } catch (const std::exception&) {
  }
  _large_win = {};
  _large_last.reset();
  _large_refs.clear();
}

}  // namespace kavro
