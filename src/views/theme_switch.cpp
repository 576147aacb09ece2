// The theme switch's colour walk and themed-widget styles.
#include "views/theme_switch.h"

#include <algorithm>
#include <exception>

#include "util/text_util.h"

namespace kavro {

namespace {
// Tk's own windows (the reusable file dialog, message boxes, combobox pop-downs) keep their look.
bool is_toolkit_internal(const std::string& path, const std::string& cls) {
  const std::size_t dot = path.find_last_of('.');
  const std::string name = dot == std::string::npos ? path : path.substr(dot + 1);
  return name.rfind("__tk", 0) == 0 || cls == "ComboboxPopdown";
}

// The walk leaves every class whose name starts with "T" alone: the themed widgets, whose styles
// follow the palette through _recolor_ttk, and with them the root ("Tk") and toplevels.
bool starts_with_t(const std::string& cls) { return !cls.empty() && cls[0] == 'T'; }

// The options of a widget's own, as `configure` lists them (a synonym's entry has two elements);
// none when the widget cannot list them.
std::vector<std::string> own_options(const tk::Widget& widget) {
  std::vector<std::string> names;
  try {
    for (const tk::Obj& option_info : widget.call("configure").to_list()) {
      const auto parts = option_info.to_strings();
      if (parts.size() == 5) names.push_back(parts[0]);
    }
  } catch (const std::exception&) {
    return {};
  }
  return names;
}

// "-option colour" for every colour option of the widget whose value the map rewrites. An option
// that cannot be read is left as it is; the others are still read.
std::vector<tk::Arg> mapped_colours(const tk::Widget& widget, const ColorMap& cmap) {
  const std::vector<std::string> names = own_options(widget);
  std::vector<tk::Arg> changes;
  for (const std::string& option : ThemeSwitch::_COLOR_OPTIONS) {
    const std::string flag = "-" + option;
    if (std::find(names.begin(), names.end(), flag) == names.end()) continue;
    std::string value;
    try {
      value = ascii_lower(widget.cget_str(flag));
    } catch (const std::exception&) {
      continue;
    }
    const auto mapped =
        std::find_if(cmap.begin(), cmap.end(), [&value](const auto& entry) { return entry.first == value; });
    if (mapped == cmap.end()) continue;
    changes.emplace_back(flag);
    changes.emplace_back(mapped->second);
  }
  return changes;
}

// Recolouring one widget is best effort: all its changes in one configure call, and a widget that
// refuses them keeps its colours, silently; the walk goes on.
void recolor_widget(const tk::Widget& widget, const ColorMap& cmap) {
  const std::vector<tk::Arg> changes = mapped_colours(widget, cmap);
  if (changes.empty()) return;
  std::vector<tk::Arg> args{tk::Arg(widget.path()), tk::Arg("configure")};
  args.insert(args.end(), changes.begin(), changes.end());
  try {
    widget.interp().call_args(args);
  } catch (const std::exception&) {
    // Refused: the widget keeps its colours.
  }
}

}  // namespace

const std::vector<std::string> ThemeSwitch::_COLOR_OPTIONS = {
    "background",          "foreground",       "activebackground",  "activeforeground",
    "highlightbackground", "highlightcolor",   "troughcolor",       "insertbackground",
    "selectbackground",    "selectforeground", "disabledforeground"};

ThemeSwitch::ThemeSwitch(tk::Interp& interp, std::string name) : interp_(interp), name_(std::move(name)) {
  palette_ = AppConfig::theme(name_);
  if (!palette_) {
    name_ = "dark";
    palette_ = &AppConfig::DARK;
  }
}

const Palette& ThemeSwitch::flip() {
  const Palette& old_theme = *palette_;
  name_ = name_ == "dark" ? "light" : "dark";
  palette_ = AppConfig::theme(name_);
  return old_theme;
}

ColorMap ThemeSwitch::colour_map(const Palette& old_theme, const Palette& new_theme) {
  ColorMap cmap;
  for (const auto& [key, old_colour] : old_theme.entries()) {
    const std::optional<std::string_view> fresh = new_theme.role(key);
    if (!fresh || fresh->empty() || *fresh == old_colour) continue;
    const std::string k = ascii_lower(std::string(old_colour));
    bool found = false;
    for (auto& [ok, ov] : cmap) {
      if (ok == k) {
        ov = std::string(*fresh);
        found = true;
      }
    }
    if (!found) cmap.emplace_back(k, std::string(*fresh));
  }
  return cmap;
}

void ThemeSwitch::_recolor_tree(const tk::Widget& widget, const ColorMap& cmap) const {
  const std::string cls = interp_.call("winfo", "class", widget).str();
  if (is_toolkit_internal(widget.path(), cls)) return;
  if (!starts_with_t(cls)) recolor_widget(widget, cmap);
  for (const tk::Widget& child : widget.children()) _recolor_tree(child, cmap);
}

void ThemeSwitch::_style_combobox_states() const {
  // "clam" maps readonly and disabled boxes to its own light greys, on which the dark palette's
  // text is unreadable: give those states the palette's colours.
  const Palette& t = *palette_;
  interp_.call("ttk::style", "map", "TCombobox", "-fieldbackground",
               tk::list("readonly", t.bg, "disabled", t.bg3), "-foreground",
               tk::list("disabled", t.fg3, "readonly", t.fg), "-selectbackground", tk::list("readonly", t.bg),
               "-selectforeground", tk::list("readonly", t.fg));
}

void ThemeSwitch::_recolor_ttk(const tk::Widget& root) const {
  const Palette& t = *palette_;
  try {
    interp_.call("ttk::style", "configure", "TCombobox", "-fieldbackground", t.bg, "-background", t.bg3,
                 "-foreground", t.fg, "-arrowcolor", t.fg2);
    // clam draws the box's frame in its own light beige; give it the palette's border instead.
    interp_.call("ttk::style", "configure", "TCombobox", "-bordercolor", t.border, "-lightcolor", t.bg3,
                 "-darkcolor", t.bg3);
    _style_combobox_states();
    for (const char* style : {"TScale", "Horizontal.TScale"})
      interp_.call("ttk::style", "configure", style, "-background", t.bg2, "-troughcolor", t.bg3);
    for (const char* style : {"TProgressbar", "Horizontal.TProgressbar"})
      interp_.call("ttk::style", "configure", style, "-background", t.accent, "-troughcolor", t.bg3);
  } catch (const std::exception&) {
  }
  try {
    interp_.call("option", "add", "*TCombobox*Listbox.background", t.bg2);
    interp_.call("option", "add", "*TCombobox*Listbox.foreground", t.fg);
    interp_.call("option", "add", "*TCombobox*Listbox.selectBackground", t.accent);
    interp_.call("option", "add", "*TCombobox*Listbox.selectForeground", t.on_accent);
  } catch (const std::exception&) {
  }
  _restyle_comboboxes(root);
}

void ThemeSwitch::_restyle_comboboxes(const tk::Widget& widget) const {
  const Palette& t = *palette_;
  try {
    if (interp_.call("winfo", "class", widget).str() == "TCombobox") {
      const std::string popdown = interp_.call("ttk::combobox::PopdownWindow", widget).str();
      interp_.call(popdown + ".f.l", "configure", "-background", t.bg2, "-foreground", t.fg,
                   "-selectbackground", t.accent, "-selectforeground", t.on_accent);
    }
  } catch (const std::exception&) {
  }
  std::vector<tk::Widget> children;
  try {
    children = widget.children();
  } catch (const std::exception&) {
  }
  for (const tk::Widget& child : children) _restyle_comboboxes(child);
}

}  // namespace kavro
