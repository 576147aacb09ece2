// The accent header bar.
#include "views/ui_header.h"

#include "views/kavro_icons.h"
#include "views/ui_fonts.h"

namespace kavro {

// Builds the accent bar at the top of the content and handles the mouse on its two label controls.
// Clicks are passed on to the callbacks in actions_, which is filled before the widgets are built,
// while hovering just recolours the control. The handlers capture this object and read the palette
// through theme_ when they run, so both must outlive the widgets. After a theme switch,
// apply_theme sets the text colours and _render_theme_btn sets the theme control's glyph and
// background.
HeaderBar::HeaderBar(const tk::Widget& parent, const ThemeSwitch& theme, Actions actions)
    : theme_(theme), actions_(std::move(actions)) {
  create_header(parent);
}

// Widgets packed to the right line up from the edge inwards in packing order, so the theme control
// ends up outermost, then the version badge, then the About control. Reordering the pack calls
// reorders the bar.
void HeaderBar::create_header(const tk::Widget& parent) {
  const Palette& t = theme_.palette();
  const std::string_view purple = t.accent;
  const std::string_view purple_dark = t.accent2;

  tk::Widget header = parent.create("frame", "-background", purple);
  header.pack("-fill", "x", "-pady", tk::list(0, 6), "-ipady", 2);

  tk::Widget left = header.create("frame", "-background", purple);
  left.pack("-side", "left", "-padx", 15);
  header_title_ = left.create_named("label", "header_title", "-text", AppConfig::APP_NAME, "-font",
                                    ui_font(22, "bold"), "-foreground", t.on_accent, "-background", purple);
  header_title_.pack("-side", "left");
  header_desc_ = left.create_named("label", "header_desc", "-text", AppConfig::APP_DESCRIPTION, "-font",
                                   ui_font(10), "-foreground", t.on_accent_muted, "-background", purple);
  header_desc_.pack("-side", "left", "-padx", tk::list(12, 0));

  tk::Widget right = header.create("frame", "-background", purple);
  right.pack("-side", "right", "-padx", 15);

  // Starts without text; the _render_theme_btn call below supplies the glyph, so the choice of
  // glyph stays in one place.
  theme_btn_ = right.create_named("label", "theme_btn", "-text", "", "-font", tk::list(VectorIcon::FONT, 15),
                                  "-foreground", VectorIcon::GOLD, "-background", purple_dark, "-borderwidth",
                                  0, "-highlightthickness", 0, "-cursor", "hand2", "-padx", 12, "-pady", 5);
  theme_btn_.pack("-side", "right", "-padx", tk::list(0, 10));
  // The palette is read when the event arrives: after a theme switch the new one applies.
  theme_btn_.bind("<Button-1>", [this] { actions_.toggle_theme(); });
  theme_btn_.bind("<Enter>", [this] { _render_theme_btn(theme_.palette().accent_hover); });
  // Leaving restores accent2, the same palette entry as the background the control starts with.
  theme_btn_.bind("<Leave>", [this] { _render_theme_btn(theme_.palette().accent2); });
  _render_theme_btn(purple_dark);

  header_ver_ = right.create_named("label", "header_ver", "-text", "v" + AppConfig::VERSION, "-font",
                                   ui_font(10, "bold"), "-foreground", t.on_accent, "-background",
                                   purple_dark, "-padx", 12, "-pady", 4);
  header_ver_.pack("-side", "right");

  about_btn_ = right.create_named("label", "about_btn", "-text", glyph("info"), "-font",
                                  tk::list(VectorIcon::FONT, 15), "-foreground", t.on_accent_muted,
                                  "-background", purple_dark, "-borderwidth", 0, "-highlightthickness", 0,
                                  "-cursor", "hand2", "-padx", 12, "-pady", 4);
  about_btn_.pack("-side", "right", "-padx", tk::list(0, 8));
  about_btn_.bind("<Button-1>", [this] { actions_.about(); });
  // The glyph is muted at rest, so hovering has to change the foreground along with the
  // background, and leaving has to put both back.
  about_btn_.bind("<Enter>", [this] {
    about_btn_.configure("-background", theme_.palette().accent_hover, "-foreground",
                         theme_.palette().on_accent);
  });
  about_btn_.bind("<Leave>", [this] {
    about_btn_.configure("-background", theme_.palette().accent2, "-foreground",
                         theme_.palette().on_accent_muted);
  });
}

// Sets glyph, background and foreground together, so one call is enough after a theme change as
// well as on hover. A theme name other than "dark" gets the sun.
void HeaderBar::_render_theme_btn(std::string_view bg) const {
  theme_btn_.configure("-text", glyph(theme_.name() == "dark" ? "moon" : "sun"), "-background", bg,
                       "-foreground", VectorIcon::GOLD);
}

// Touches foregrounds alone. The theme control is left out because its gold does not depend on the
// palette and its glyph needs _render_theme_btn.
void HeaderBar::apply_theme() const {
  const Palette& t = theme_.palette();
  header_title_.configure("-foreground", t.on_accent);
  header_desc_.configure("-foreground", t.on_accent_muted);
  header_ver_.configure("-foreground", t.on_accent);
  about_btn_.configure("-foreground", t.on_accent_muted);
}

}  // namespace kavro
