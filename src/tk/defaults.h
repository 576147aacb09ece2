// Option-database defaults that make X11 widgets look like the palette where the code
// never sets a value: no 1-pixel focus ring on buttons, entries and canvases, and the
// palette's colours instead of grey for active (hovered) classic widgets. They are added
// at widgetDefault priority, so any option a widget is created or configured with wins.
#pragma once

#include <string>

#include "tk/interp.h"

namespace kavro::tk {

struct WidgetDefaults {
  std::string active_background;  // Button, Checkbutton, Radiobutton, Menubutton, Menu, Scale, Scrollbar
  std::string active_foreground;  // Button, Checkbutton, Radiobutton, Menubutton, Menu
  std::string select_background;  // Entry, Spinbox, Listbox, Text (empty: left alone)
  std::string select_foreground;
  std::string insert_background;  // Entry, Spinbox, Text cursor (empty: left alone)
};

// May be called again (a theme switch): later values replace earlier ones for widgets
// created afterwards.
void install_widget_defaults(Interp& interp, const WidgetDefaults& defaults);

}  // namespace kavro::tk
