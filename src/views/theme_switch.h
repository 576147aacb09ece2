#pragma once
// The active theme and the generic half of the theme switch: the colour walk that recolours every
// classic widget in place by mapping old palette colours to new ones, the themed-widget styles and
// the combobox pop-down lists. Panels read the active palette from here when they build and when
// an event arrives; the colours a panel sets explicitly after a switch are its own business.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/app_config.h"
#include "tk/interp.h"
#include "tk/widget.h"

namespace kavro {

// Old colour (lower case) -> new colour, in the old palette's key order.
using ColorMap = std::vector<std::pair<std::string, std::string>>;

class ThemeSwitch {
 public:
  // The colour options of classic widgets that the walk rewrites.
  // NOLINTNEXTLINE(bugprone-reserved-identifier): the established name, kept
  static const std::vector<std::string> _COLOR_OPTIONS;

  // `name` names a palette of AppConfig::THEMES.
  ThemeSwitch(tk::Interp& interp, std::string name);

  const std::string& name() const noexcept { return name_; }
  const Palette& palette() const noexcept { return *palette_; }
  // "dark" becomes "light", anything else "dark"; returns the palette that was active.
  const Palette& flip();

  static ColorMap colour_map(const Palette& old_theme, const Palette& new_theme);
  // Rewrites the mapped colour options of `widget` and everything under it; themed widgets and
  // Tk's own windows are left alone. Silently best effort for each widget: one whose options cannot
  // be listed counts as having none, an option that cannot be read keeps its value, a refused
  // configure keeps them all. A widget whose class or children cannot be asked for ends the walk
  // with that error.
  void _recolor_tree(const tk::Widget& widget, const ColorMap& cmap) const;
  // The active palette on the themed-widget styles, the pop-down option entries and the pop-down
  // list of every combobox under `root`.
  void _recolor_ttk(const tk::Widget& root) const;
  // Readonly and disabled comboboxes in the active palette's colours.
  void _style_combobox_states() const;

 private:
  void _restyle_comboboxes(const tk::Widget& widget) const;

  tk::Interp& interp_;
  std::string name_;
  const Palette* palette_;
};

}  // namespace kavro
