// The accent header bar: name and description on the left; theme control, version badge and
// About control on the right. The two controls are plain labels that react to the mouse only.
#include "views/kavro_icons.h"
#include "views/kavro_responsive_ui.h"

namespace kavro {

void KAVROResponsiveUI::create_header(const tk::Widget& parent) {
  const Palette& t = *theme;
  const std::string purple = t.at("accent");
  const std::string purple_dark = t.at("accent2");

  tk::Widget header = parent.create("frame", "-background", purple);
  header.pack("-fill", "x", "-pady", tk::list(0, 6), "-ipady", 2);

  tk::Widget left = header.create("frame", "-background", purple);
  left.pack("-side", "left", "-padx", 15);
  header_title = left.create("label", "-text", AppConfig::APP_NAME, "-font", tk::list("Segoe UI", 22, "bold"),
                             "-foreground", t.at("on_accent"), "-background", purple);
  header_title.pack("-side", "left");
  header_desc = left.create("label", "-text", AppConfig::APP_DESCRIPTION, "-font", tk::list("Segoe UI", 10),
                            "-foreground", t.at("on_accent_muted"), "-background", purple);
  header_desc.pack("-side", "left", "-padx", tk::list(12, 0));

  tk::Widget right = header.create("frame", "-background", purple);
  right.pack("-side", "right", "-padx", 15);

  theme_btn = right.create("label", "-text", "", "-font", tk::list(VectorIcon::FONT, 15), "-foreground",
                           VectorIcon::GOLD, "-background", purple_dark, "-borderwidth", 0, "-highlightthickness", 0,
                           "-cursor", "hand2", "-padx", 12, "-pady", 5);
  theme_btn.pack("-side", "right", "-padx", tk::list(0, 10));
  // The palette is read when the event arrives: after a theme switch the new one applies.
  theme_btn.bind("<Button-1>", [this] { toggle_theme(); });
  theme_btn.bind("<Enter>", [this] { _render_theme_btn(theme->at("accent_hover")); });
  theme_btn.bind("<Leave>", [this] { _render_theme_btn(theme->at("accent2")); });
  _render_theme_btn(purple_dark);

  header_ver = right.create("label", "-text", "v" + AppConfig::VERSION, "-font", tk::list("Segoe UI", 10, "bold"),
                            "-foreground", t.at("on_accent"), "-background", purple_dark, "-padx", 12, "-pady", 4);
  header_ver.pack("-side", "right");

  about_btn = right.create("label", "-text", glyph("info"), "-font", tk::list(VectorIcon::FONT, 15), "-foreground",
                           t.at("on_accent_muted"), "-background", purple_dark, "-borderwidth", 0,
                           "-highlightthickness", 0, "-cursor", "hand2", "-padx", 12, "-pady", 4);
  about_btn.pack("-side", "right", "-padx", tk::list(0, 8));
  about_btn.bind("<Button-1>", [this] { show_about(); });
  about_btn.bind("<Enter>", [this] {
    about_btn.configure("-background", theme->at("accent_hover"), "-foreground", theme->at("on_accent"));
  });
  about_btn.bind("<Leave>", [this] {
    about_btn.configure("-background", theme->at("accent2"), "-foreground", theme->at("on_accent_muted"));
  });
}

void KAVROResponsiveUI::_render_theme_btn(const std::string& bg) {
  theme_btn.configure("-text", glyph(current_theme == "dark" ? "moon" : "sun"), "-background", bg, "-foreground",
                      VectorIcon::GOLD);
}

}  // namespace kavro
