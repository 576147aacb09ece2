// The actions panel and the status bar with its progress indicator.
#include "views/kavro_icons.h"
#include "views/ui_fonts.h"
#include "views/kavro_responsive_ui.h"

namespace kavro {

void KAVROResponsiveUI::create_actions(const tk::Widget& parent) {
  const Palette& t = *theme;
  tk::Widget card = parent.create("frame", "-background", t.at("bg2"));
  card.grid("-row", 0, "-column", 1, "-sticky", "nsew", "-padx", tk::list(6, 0));
  tk::Widget inner = card.create("frame", "-background", t.at("bg2"));
  inner.pack("-fill", "both", "-expand", true, "-padx", 12, "-pady", 10);

  auto [title_row, title] = icon_label(inner, "bolt", "Aksi", t.at("fg"), t.at("bg2"), ui_font(10, "bold"));
  title_row.pack("-anchor", "w", "-pady", tk::list(0, 8));

  IconButtonOptions primary;
  primary.hover_bg = t.at("accent2");
  primary.icon_color = std::string(VectorIcon::GOLD);
  primary.font = tk::Arg(ui_font(12, "bold"));
  primary.padx = 16;
  primary.pady = 9;
  primary.size = 20;
  primary.gap = 10;
  compress_btn = std::make_unique<IconButton>(inner, "Kompres", "bolt", [this] { kompres(); }, t.at("accent"),
                                              t.at("on_accent"), primary);
  compress_btn->pack("-fill", "x");

  IconButtonOptions secondary;
  secondary.hover_bg = t.at("bg4");
  secondary.font = tk::Arg(ui_font(11, "bold"));
  secondary.padx = 16;
  secondary.pady = 8;
  secondary.size = 18;
  save_btn = std::make_unique<IconButton>(inner, "Simpan", "save", [this] { simpan(); }, t.at("bg3"), t.at("fg"),
                                          secondary);
  save_btn->pack("-fill", "x", "-pady", tk::list(7, 0));
  reset_btn = std::make_unique<IconButton>(inner, "Reset", "refresh", [this] { reset(); }, t.at("bg3"), t.at("fg"),
                                           secondary);
  reset_btn->pack("-fill", "x", "-pady", tk::list(7, 0));
}

void KAVROResponsiveUI::create_status(const tk::Widget& parent) {
  const Palette& t = *theme;
  tk::Widget row = parent.create("frame", "-background", t.at("bg2"));
  row.pack("-fill", "x", "-padx", 12, "-pady", 6);

  status_icon = row.create("label", "-text", glyph("dot"), "-font", tk::list(VectorIcon::FONT, 11), "-foreground",
                           t.at("success"), "-background", t.at("bg2"), "-borderwidth", 0, "-highlightthickness", 0);
  status_icon.pack("-side", "left", "-padx", tk::list(0, 7));
  status_label = row.create("label", "-text", "Siap digunakan", "-font", ui_font(9), "-foreground", t.at("fg2"),
                            "-background", t.at("bg2"));
  status_label.pack("-side", "left");

  auto [file_row, file_label] = icon_label(row, "folder", "Belum ada file", t.at("fg3"), t.at("bg2"), ui_font(9), 14, {}, {}, 5);
  file_info_label = file_label;
  file_row.pack("-side", "right");

  create_progress(row);
  _show_progress(false);
}

void KAVROResponsiveUI::create_progress(const tk::Widget& parent) {
  const Palette& t = *theme;
  progress_container = parent.create("frame", "-background", t.at("bg2"));
  progress = progress_container.create("ttk::progressbar", "-mode", "indeterminate", "-length", 100);
  progress.pack("-fill", "x", "-expand", true);
  interp.call("ttk::style", "theme", "use", "clam");
  interp.call("ttk::style", "configure", "TProgressbar", "-background", t.at("accent"), "-troughcolor", t.at("bg3"));
}

void KAVROResponsiveUI::_show_progress(bool show) {
  if (show) {
    progress_container.pack("-side", "left", "-fill", "x", "-expand", true, "-padx", 10);
  } else {
    progress_container.pack_forget();
  }
}

void KAVROResponsiveUI::_finish_progress() {
  progress.call("stop");
  _show_progress(false);
}

void KAVROResponsiveUI::_set_status_dot(const std::string& color) { status_icon.configure("-foreground", color); }

}  // namespace kavro
