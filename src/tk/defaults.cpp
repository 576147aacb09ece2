/*
 * Fills Tk's option database with class-wide patterns, which widgets read when they are created.
 * install_widget_defaults writes the zero focus ring itself, then sends each palette colour
 * through add, which makes one entry per widget class.
 */
#include "tk/defaults.h"

#include <initializer_list>
#include <string_view>

namespace kavro::tk {
namespace {

void add(Interp& in, std::initializer_list<std::string_view> classes, std::string_view option,
         const std::string& value) {
  // An empty value adds no entry, so Tk's built-in default, or an entry added earlier, stays in
  // force.
  if (value.empty()) return;
  for (std::string_view cls : classes) {
    // The class "Entry" with the option "insertBackground" gives "*Entry.insertBackground"; the
    // leading star matches at any depth.
    std::string pattern = "*";
    pattern += cls;
    pattern += '.';
    pattern += option;
    in.call("option", "add", pattern, value, "widgetDefault");
  }
}

}  // namespace

void install_widget_defaults(Interp& in, const WidgetDefaults& d) {
  for (std::string_view cls : {"Button", "Checkbutton", "Radiobutton", "Menubutton", "Entry", "Spinbox",
                               "Listbox", "Text", "Canvas", "Scale", "Scrollbar"}) {
    std::string pattern = "*";
    pattern += cls;
    pattern += ".highlightThickness";
    in.call("option", "add", pattern, 0, "widgetDefault");
  }
  add(in, {"Button", "Checkbutton", "Radiobutton", "Menubutton", "Menu", "Scale", "Scrollbar"},
      "activeBackground", d.active_background);
  add(in, {"Button", "Checkbutton", "Radiobutton", "Menubutton", "Menu"}, "activeForeground",
      d.active_foreground);
  add(in, {"Entry", "Spinbox", "Listbox", "Text"}, "selectBackground", d.select_background);
  add(in, {"Entry", "Spinbox", "Listbox", "Text"}, "selectForeground", d.select_foreground);
  add(in, {"Entry", "Spinbox", "Text"}, "insertBackground", d.insert_background);
}

}  // namespace kavro::tk
