#pragma once
// Small helpers shared by the window tests.
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tk/widget.h"
#include "views/kavro_icons.h"
#include "views/ui_info.h"

namespace kavro::test {

// Every widget at or under `top` whose own name (the last part of its path) is `name`.
inline void find_named(const tk::Widget& top, std::string_view name, std::vector<tk::Widget>& found) {
  const std::string& path = top.path();
  if (path.size() > name.size() && path[path.size() - name.size() - 1] == '.' && path.ends_with(name))
    found.push_back(top);
  for (const tk::Widget& c : top.children()) find_named(c, name, found);
}

// The one widget under `top` named `name`, as the window's parts name their widgets; throws
// when there is none or more than one, so a test cannot read the wrong widget.
inline tk::Widget named(const tk::Widget& top, std::string_view name) {
  std::vector<tk::Widget> found;
  find_named(top, name, found);
  if (found.size() != 1)
    throw std::runtime_error(std::to_string(found.size()) + " widgets named " + std::string(name) +
                             " under " + top.path());
  return found.front();
}

// The value of the Tcl variable that the option `option` (-textvariable, -variable) of the widget
// named `name` under `top` names, and setting it as the widget itself would.
inline std::string widget_var(const tk::Widget& top, std::string_view name, const char* option) {
  const tk::Widget w = named(top, name);
  return w.interp().get_var(w.cget_str(option)).str();
}
inline void set_widget_var(const tk::Widget& top, std::string_view name, const char* option,
                           const tk::Arg& value) {
  const tk::Widget w = named(top, name);
  w.interp().set_var(w.cget_str(option), value);
}

// The information card of `key` under `top`, found by its widgets' names.
inline InfoCard info_card(const tk::Widget& top, InfoKey key) {
  static constexpr const char* kNames[] = {"info_original", "info_compressed", "info_savings",
                                           "info_dimension"};
  const tk::Widget frame = named(top, kNames[static_cast<std::size_t>(key)]);
  return {frame, frame.child("value"), frame.child("caption").child("text")};
}

// A press of the first mouse button on `w`, as a click gives it. The widget gets its X window
// first: `event generate` reaches only widgets that have one.
inline void click(const tk::Widget& w) {
  w.interp().call("winfo", "id", w);
  w.interp().call("event", "generate", w, "<Button-1>");
}

// The main window's close request, as the title bar's close button sends it (the root's
// WM_DELETE_WINDOW command).
inline void request_close(tk::Interp& interp) {
  interp.call("eval", interp.call("wm", "protocol", ".", "WM_DELETE_WINDOW"));
}

// The theme the window under `top` is in, as its header's theme button shows it: "dark" for the
// moon, "light" for the sun, "" for neither.
inline std::string shown_theme(const tk::Widget& top) {
  const std::string shown = named(top, "theme_btn").cget_str("-text");
  return shown == glyph("moon") ? "dark" : shown == glyph("sun") ? "light" : "";
}

// The modes whose chip under `top` shows selected (the gold ring), comma-separated in the chips'
// order; "" when none does.
inline std::string shown_mode(const tk::Widget& top) {
  std::string out;
  for (const char* mode : {"auto", "size", "quality", "dimension"})
    if (named(top, std::string("mode_") + mode).cget_str("-highlightbackground") == VectorIcon::GOLD)
      out += (out.empty() ? "" : ",") + std::string(mode);
  return out;
}

}  // namespace kavro::test
