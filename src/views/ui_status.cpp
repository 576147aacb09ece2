// The status bar with its progress indicator.
#include "views/ui_status.h"

#include "views/kavro_icons.h"
#include "views/ui_fonts.h"

namespace kavro {

// Shows the state of the work in one row: a coloured dot and a text on the left, file information
// on the right, and a progress indicator that takes the space between them while work runs. The
// widgets are made once; later calls change a text or a colour, or pack and unpack the indicator.
// start_progress shows and animates it until _finish_progress stops and hides it.
StatusBar::StatusBar(const tk::Widget& parent, const ThemeSwitch& theme) : theme_(theme) {
  create_status(parent);
}

void StatusBar::create_status(const tk::Widget& parent) {
  const Palette& t = theme_.palette();
  tk::Widget row = parent.create("frame", "-background", t.bg2);
  row.pack("-fill", "x", "-padx", 12, "-pady", 6);

  status_icon_ = row.create_named("label", "status_icon", "-text", glyph("dot"), "-font",
                                  tk::list(VectorIcon::FONT, 11), "-foreground", t.success, "-background",
                                  t.bg2, "-borderwidth", 0, "-highlightthickness", 0);
  status_icon_.pack("-side", "left", "-padx", tk::list(0, 7));
  status_label_ = row.create_named("label", "status_label", "-text", "Siap digunakan", "-font", ui_font(9),
                                   "-foreground", t.fg2, "-background", t.bg2);
  status_label_.pack("-side", "left");

  auto [file_row, file_label] =
      icon_label(row, "folder", "Belum ada file", t.fg3, t.bg2, ui_font(9), 14, {}, {}, 5, "file_info");
  file_info_label_ = file_label;
  file_row.pack("-side", "right");

  create_progress(row);
  _show_progress(false);
}

void StatusBar::create_progress(const tk::Widget& parent) {
  const Palette& t = theme_.palette();
  tk::Interp& interp = parent.interp();
  progress_container_ = parent.create_named("frame", "progress_container", "-background", t.bg2);
  progress_ = progress_container_.create_named("ttk::progressbar", "progress", "-mode", "indeterminate",
                                               "-length", 100);
  progress_.pack("-fill", "x", "-expand", true);
  // This switches the theme for all ttk widgets of the interpreter, not just this bar. It must
  // come before the next line, because style settings belong to the theme in use when they are
  // made.
  interp.call("ttk::style", "theme", "use", "clam");
  interp.call("ttk::style", "configure", "TProgressbar", "-background", t.accent, "-troughcolor", t.bg3);
}

void StatusBar::set_status(std::string_view text) const { status_label_.configure("-text", text); }

void StatusBar::_set_status_dot(std::string_view color) const {
  status_icon_.configure("-foreground", color);
}

void StatusBar::set_file_info(std::string_view text) const { file_info_label_.configure("-text", text); }

void StatusBar::start_progress() const {
  _show_progress(true);
  progress_.call("start");
}

void StatusBar::_show_progress(bool show) const {
  if (show) {
    progress_container_.pack("-side", "left", "-fill", "x", "-expand", true, "-padx", 10);
  } else {
    // Unpacking keeps the widget and its settings, so it can be shown again. It does no harm when
    // the indicator is already hidden.
    progress_container_.pack_forget();
  }
}

void StatusBar::_finish_progress() const {
  // Stopped before it is hidden, as the animation's timer would otherwise go on running unseen.
  progress_.call("stop");
  _show_progress(false);
}

}  // namespace kavro
