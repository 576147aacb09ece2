/*
 * Supplies the common frame and parts of the application's dialogs. The constructor creates a
 * withdrawn toplevel with a padded body, the caller fills that body through the text, link and
 * button helpers, and centre finally measures, places and reveals it. Until centre is called the
 * window stays hidden. The helpers take their colours from the palette by role, so a dialog names
 * roles rather than colour values.
 */
#include "views/dialogs/modal_dialog.h"

#include <algorithm>

#include "tk/modal.h"
#include "views/ui_fonts.h"

namespace kavro {
namespace {

constexpr int kIconSize = 16;
constexpr int kButtonPadX = 18;
constexpr int kButtonPadY = 9;

// The plus sign stays in front of negative values too: Tk reads "+-8" as 8 pixels beyond the
// screen's left or top edge, while "-8" would count from the opposite edge. This matters when the
// main window lies partly off the screen.
std::string offset(int v) { return "+" + std::to_string(v); }

}  // namespace

// Gives a position only, without a size, so the window keeps the size its content requests.
// Example: a root of 800x600 at 100,50 and a dialog of 400x300 give dx 200 and dy 150, hence
// "+300+200".
std::string centred_geometry(int root_x, int root_y, int root_w, int root_h, int w, int h) {
  // Floor division of a non-negative difference; a dialog larger than the window starts at its corner.
  const int dx = std::max(0, (root_w - w) / 2);
  const int dy = std::max(0, (root_h - h) / 2);
  return offset(root_x + dx) + offset(root_y + dy);
}

ModalDialog::ModalDialog(const DialogEnv& env, std::string_view prefix, std::string_view title, int padx,
                         int pady)
    : root_(env.root), palette_(env.palette()) {
  tk::Interp& in = root_.interp();
  const std::string bg2 = color(&Palette::bg2);
  const std::string name = std::string(prefix) + "_dialog";
  // Two dialogs of a kind may be open at once (a check at start and one from the About dialog).
  window_ = root_.create_named("toplevel", root_.child(name).exists() ? in.unique_name(name) : name,
                               "-background", bg2);
  // Kept off the screen until it is placed, so it never flashes at the window manager's spot.
  in.call("wm", "withdraw", window_);
  in.call("wm", "title", window_, title);
  if (env.app_icon) {
    try {
      in.call("wm", "iconphoto", window_, env.app_icon);
    } catch (const std::exception&) {
      // The default icon (the main window's) stays.
    }
  }
  in.call("wm", "resizable", window_, false, false);
  tk::make_modal(window_, root_);
  body_ = window_.create_named("frame", std::string(prefix) + "_body", "-background", bg2);
  body_.pack("-padx", padx, "-pady", pady);
}

// The label comes back unpacked, so the caller can still set wrapping or alignment before choosing
// its place.
tk::Widget ModalDialog::text(const tk::Widget& parent, std::string_view name, std::string_view text, int size,
                             const char* style, PaletteRole fg_role) const {
  return parent.create_named("label", name, "-text", text, "-font", ui_font(size, style), "-foreground",
                             color(fg_role), "-background", color(&Palette::bg2));
}

tk::Widget ModalDialog::link(const tk::Widget& parent, std::string_view name, std::string_view text, int size,
                             tk::Action action) const {
  tk::Widget l =
      parent.create_named("label", name, "-text", text, "-font", ui_font(size, "underline"), "-foreground",
                          color(&Palette::accent), "-background", color(&Palette::bg2), "-cursor", "hand2");
  // A label has no command option, so the click is bound directly; it fires on the press of the
  // left button.
  l.bind("<Button-1>", std::move(action));
  return l;
}

tk::Widget ModalDialog::separator(const tk::Widget& parent, std::string_view name) const {
  tk::Widget line = parent.create_named("frame", name, "-height", 1, "-background", color(&Palette::border));
  // Packs itself, unlike the text, link and button row helpers, whose callers do the packing.
  line.pack("-fill", "x", "-pady", 16);
  return line;
}

tk::Widget ModalDialog::button_row(const tk::Widget& parent, std::string_view name) const {
  return parent.create_named("frame", name, "-background", color(&Palette::bg2));
}

IconButton ModalDialog::primary_button(const tk::Widget& parent, std::string_view name, std::string_view text,
                                       std::string_view icon, Command command) const {
  IconButtonOptions o;
  o.name = name;
  o.hover_bg = color(&Palette::accent2);
  o.icon_color = color(&Palette::on_accent);
  o.icon_accent = o.icon_color;
  o.size = kIconSize;
  o.padx = kButtonPadX;
  o.pady = kButtonPadY;
  return IconButton(parent, text, icon, std::move(command), color(&Palette::accent),
                    color(&Palette::on_accent), o);
}

IconButton ModalDialog::secondary_button(const tk::Widget& parent, std::string_view name,
                                         std::string_view text, std::string_view icon, PaletteRole icon_role,
                                         Command command) const {
  IconButtonOptions o;
  o.name = name;
  o.hover_bg = color(&Palette::bg4);
  o.icon_color = color(icon_role);
  o.icon_accent = o.icon_color;
  o.size = kIconSize;
  o.padx = kButtonPadX;
  o.pady = kButtonPadY;
  return IconButton(parent, text, icon, std::move(command), color(&Palette::bg3), color(&Palette::fg), o);
}

// Puts the gap only between buttons, leaving none after the last, so the row stays evenly centred.
// With three buttons left counts 2, 1, 0: the first two get 10 pixels on their right, the third
// none. An empty list packs nothing.
void ModalDialog::pack_buttons(std::initializer_list<const IconButton*> buttons) {
  std::size_t left = buttons.size();
  for (const IconButton* b : buttons) {
    if (--left > 0) b->pack("-side", "left", "-padx", tk::list(0, 10));
    else b->pack("-side", "left");
  }
}

Command ModalDialog::closer() const {
  // Captures a copy of the widget handle, not this, because the ModalDialog is normally gone by
  // the time of a click. The existence check turns a second call, or one after the title bar
  // closed the window, into a no-op.
  return [w = window_] {
    if (w.exists()) w.destroy();
  };
}

void ModalDialog::centre() const {
  tk::Interp& in = root_.interp();
  // Requested sizes are worked out in idle time; read before that, a new window would report 1x1
  // and its top left corner would land at the centre. Idle callbacks can also destroy the window,
  // hence the check that follows.
  in.call("update", "idletasks");
  if (!window_.exists()) return;
  const int w = window_.winfo_int("reqwidth");
  const int h = window_.winfo_int("reqheight");
  in.call("wm", "geometry", window_,
          centred_geometry(root_.winfo_int("rootx"), root_.winfo_int("rooty"), root_.winfo_int("width"),
                           root_.winfo_int("height"), w, h));
  // Comes after the geometry call, so the window first appears at its final position.
  in.call("wm", "deiconify", window_);
  try {
    in.call("focus", window_);
  } catch (const tk::TclError&) {
    // Focus is a courtesy (keys reach the dialog); the dialog works without it.
  }
}

}  // namespace kavro
