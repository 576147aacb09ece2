// The frame every information dialog shares: a fixed-size toplevel over the main window that is
// transient for it, takes the input grab, carries the application icon, shows its content on the
// "bg2" background in a few text, link and button styles, and centres itself over the main window
// once its content is packed.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "config/app_config.h"
#include "tk/interp.h"
#include "tk/photo.h"
#include "tk/widget.h"
#include "views/kavro_icons.h"

namespace kavro {

// What a dialog needs from the main window. The palette is read through `palette` while a dialog
// is built (and when a download writes its status), so a theme switch in between is honoured.
struct DialogEnv {
  tk::Widget root;
  std::function<const Palette&()> palette;
  tk::Photo app_icon;  // may be empty: the dialog keeps the default icon
};

// Where a dialog of size w x h goes over a main window whose client area starts at (root_x,
// root_y) and is root_w x root_h: "+x+y", the offsets never below 0 relative to the main window
// (a negative screen coordinate keeps its sign right after the plus: "+-300+20").
std::string centred_geometry(int root_x, int root_y, int root_w, int root_h, int w, int h);

class ModalDialog {
 public:
  // The opening steps: the toplevel under the main window with its title, icon, background, fixed
  // size, transient and grabbed; the body packed with the given padding. The toplevel is named
  // `<prefix>_dialog` (while one of that name is open, a new one gets that name with a number
  // after it) and the body `<prefix>_body`. The toplevel stays withdrawn until centre() places
  // and shows it.
  ModalDialog(const DialogEnv& env, std::string_view prefix, std::string_view title, int padx, int pady);

  const tk::Widget& window() const { return window_; }
  const tk::Widget& body() const { return body_; }

  std::string color(PaletteRole role) const { return std::string(palette_.*role); }

  // Every widget below is created as the child `name` of `parent`.
  // A plain text label on "bg2" ("-font" {Segoe UI size style}); unplaced.
  tk::Widget text(const tk::Widget& parent, std::string_view name, std::string_view text, int size,
                  const char* style, PaletteRole fg_role) const;
  // A label that acts like a link: underlined, "accent", hand cursor, runs `action` on a press of
  // the left mouse button. Unplaced.
  tk::Widget link(const tk::Widget& parent, std::string_view name, std::string_view text, int size,
                  tk::Action action) const;
  // The 1-pixel "border" line across `parent`, packed with 16 pixels above and below.
  tk::Widget separator(const tk::Widget& parent, std::string_view name) const;
  // A frame on "bg2" for a row of buttons; unplaced.
  tk::Widget button_row(const tk::Widget& parent, std::string_view name) const;
  // Packs a row's buttons from left to right, each but the last with 10 pixels on its right.
  static void pack_buttons(std::initializer_list<const IconButton*> buttons);
  // The two button styles (icon size 16, padding 18 x 9); `name` is the button's frame. Unplaced.
  IconButton primary_button(const tk::Widget& parent, std::string_view name, std::string_view text,
                            std::string_view icon, Command command) const;
  IconButton secondary_button(const tk::Widget& parent, std::string_view name, std::string_view text,
                              std::string_view icon, PaletteRole icon_role, Command command) const;
  // A command that destroys the dialog (harmless once it is gone).
  Command closer() const;

  // The centring rule, then shows the dialog; the last step of every show operation.
  void centre() const;

 private:
  tk::Widget root_;
  const Palette& palette_;
  tk::Widget window_;
  tk::Widget body_;
};

}  // namespace kavro
