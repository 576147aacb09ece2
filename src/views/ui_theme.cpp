// The theme switch: recolours every widget in place by mapping old palette colours to new ones,
// restyles the themed widgets and the combobox pop-down lists, and saves the choice at once.
#include <cctype>
#include <map>

#include "tk/defaults.h"
#include "util/text_util.h"
#include "views/kavro_icons.h"
#include "views/kavro_responsive_ui.h"

namespace kavro {

namespace {
// Tk's own windows (the reusable file dialog, message boxes, combobox pop-downs) keep their look.
bool is_toolkit_internal(const std::string& path, const std::string& cls) {
  // The test looks at the last path component alone: ".a.__tk_x" gives "__tk_x" and counts as
  // internal, while the root "." gives an empty name and does not.
  const std::size_t dot = path.find_last_of('.');
  const std::string name = dot == std::string::npos ? path : path.substr(dot + 1);
  return name.rfind("__tk", 0) == 0 || cls == "ComboboxPopdown";
}

}  // namespace

// Builds the old-to-new colour pairs that _recolor_tree looks widget colours up in. A key that the
// new palette lacks, leaves empty or keeps unchanged adds no pair.
ColorMap KAVROResponsiveUI::colour_map(const Palette& old_theme, const Palette& new_theme) {
  ColorMap cmap;
  for (const auto& [key, old_colour] : old_theme.entries()) {
    if (!new_theme.contains(key)) continue;
    const std::string_view fresh = new_theme[key];
    if (fresh.empty() || fresh == old_colour) continue;
    // Keys are lower-cased because _recolor_tree lower-cases the colour it reads before comparing.
    const std::string k = ascii_lower(std::string(old_colour));
    bool found = false;
    for (auto& [ok, ov] : cmap) {
      if (ok == k) {
        // One old colour can have only one target, so the later key wins. If two keys are both
        // #222222 and become #dddddd and then #eeeeee, the single pair ends as #222222 to #eeeeee.
        // Widgets that need a colour by its role are therefore set explicitly in _recolor_ui.
        ov = std::string(fresh);
        found = true;
      }
    }
    if (!found) cmap.emplace_back(k, std::string(fresh));
  }
  return cmap;
}

void KAVROResponsiveUI::toggle_theme() {
  // Bound before theme is reassigned, since the recolouring needs the outgoing and the incoming
  // palette together.
  const Palette& old_theme = *theme;
  current_theme = current_theme == "dark" ? "light" : "dark";
  theme = AppConfig::theme(current_theme);
  _recolor_ui(old_theme);
  _save_settings();
}

void KAVROResponsiveUI::_recolor_tree(const tk::Widget& widget, const ColorMap& cmap) {
  const std::string cls = interp.call("winfo", "class", widget).str();
  // Returning here leaves out the whole subtree, not just this window.
  if (is_toolkit_internal(widget.path(), cls)) return;
  if (cls.empty() || cls[0] != 'T') {
    std::vector<std::string> names;
    try {
      for (const tk::Obj& option_info : widget.call("configure").to_list()) {
        const auto parts = option_info.to_strings();
        // Tk lists a real option with five fields and a synonym such as -bg with two, so each
        // colour is handled once, under its full name.
        if (parts.size() == 5) names.push_back(parts[0]);
      }
    } catch (const std::exception&) {
      // A partly read list is dropped. The widget then keeps its colours, but its children are
      // still visited.
      names.clear();
    }
    std::vector<tk::Arg> changes;
    for (const std::string& option : _COLOR_OPTIONS) {
      const std::string flag = "-" + option;
      bool has = false;
      for (const auto& n : names) has = has || n == flag;
      if (!has) continue;
      try {
        const std::string value = ascii_lower(widget.cget_str(flag));
        for (const auto& [from, to] : cmap) {
          if (from == value) {
            changes.emplace_back(flag);
            changes.emplace_back(to);
            // Stopping at the first match keeps a new colour from being mapped again. With pairs
            // #111111 to #eeeeee and #eeeeee to #111111, an option at #111111 ends as #eeeeee.
            break;
          }
        }
      } catch (const std::exception&) {
      }
    }
    if (!changes.empty()) {
      std::vector<tk::Arg> args{tk::Arg(widget.path()), tk::Arg("configure")};
      args.insert(args.end(), changes.begin(), changes.end());
      try {
        interp.call_args(args);
      } catch (const std::exception&) {
      }
    }
  }
  for (const tk::Widget& child : widget.children()) _recolor_tree(child, cmap);
}

void KAVROResponsiveUI::_recolor_ui(const Palette& old_theme) {
  const Palette& t = *theme;
  const ColorMap cmap = colour_map(old_theme, t);
  root.configure("-background", t.at("bg"));
  _recolor_tree(root, cmap);
  canvas.configure("-background", t.at("bg"));
  scrollbar.configure("-background", t.at("bg3"), "-troughcolor", t.at("bg"), "-activebackground", t.at("accent"));
  _recolor_ttk();
  // header_title stands for the whole header here: the other three labels are configured without a
  // check of their own.
  if (!header_title.empty()) {
    header_title.configure("-foreground", t.at("on_accent"));
    header_desc.configure("-foreground", t.at("on_accent_muted"));
    header_ver.configure("-foreground", t.at("on_accent"));
    about_btn.configure("-foreground", t.at("on_accent_muted"));
  }
  for (const auto& chip : mode_chips)
    chip->set_theme(t.at("bg3"), t.at("accent"), t.at("fg2"), t.at("on_accent"), VectorIcon::GOLD, t.at("fg3"));
  // The button pointers may still be null, so each is tested before use.
  if (compress_btn) compress_btn->set_theme(t.at("accent"), t.at("accent2"), t.at("on_accent"), VectorIcon::GOLD);
  if (save_btn) save_btn->set_theme(t.at("bg3"), t.at("bg4"), t.at("fg"));
  if (reset_btn) reset_btn->set_theme(t.at("bg3"), t.at("bg4"), t.at("fg"));
  if (zoom_btn) zoom_btn->set_theme(t.at("bg3"), t.at("bg4"), t.at("fg"), t.at("accent"));
  if (!theme_btn.empty()) _render_theme_btn(t.at("accent2"));
  // Widgets created from now on get the new palette's defaults too.
  tk::install_widget_defaults(interp, {t.at("bg4"), t.at("fg"), t.at("accent"), t.at("on_accent"), t.at("fg")});
}

void KAVROResponsiveUI::_recolor_ttk() {
  const Palette& t = *theme;
  try {
    interp.call("ttk::style", "configure", "TCombobox", "-fieldbackground", t.at("bg"), "-background", t.at("bg3"),
                "-foreground", t.at("fg"), "-arrowcolor", t.at("fg2"));
    // clam draws the box's frame in its own light beige; give it the palette's border instead.
    interp.call("ttk::style", "configure", "TCombobox", "-bordercolor", t.at("border"), "-lightcolor", t.at("bg3"),
                "-darkcolor", t.at("bg3"));
    _style_combobox_states();
    // ttk looks in Horizontal.TScale before falling back to TScale, so both are set; a value
    // already held by the first would hide a change to the second.
    for (const char* style : {"TScale", "Horizontal.TScale"})
      interp.call("ttk::style", "configure", style, "-background", t.at("bg2"), "-troughcolor", t.at("bg3"));
    for (const char* style : {"TProgressbar", "Horizontal.TProgressbar"})
      interp.call("ttk::style", "configure", style, "-background", t.at("accent"), "-troughcolor", t.at("bg3"));
  } catch (const std::exception&) {
  }
  // Tk reads the option database only when a widget is created, so these entries reach future
  // pop-down lists. Existing ones are recoloured by _restyle_comboboxes below. A failure in the
  // style block above does not prevent this one.
  try {
    interp.call("option", "add", "*TCombobox*Listbox.background", t.at("bg2"));
    interp.call("option", "add", "*TCombobox*Listbox.foreground", t.at("fg"));
    interp.call("option", "add", "*TCombobox*Listbox.selectBackground", t.at("accent"));
    interp.call("option", "add", "*TCombobox*Listbox.selectForeground", t.at("on_accent"));
  } catch (const std::exception&) {
  }
  _restyle_comboboxes(root);
}

void KAVROResponsiveUI::_restyle_comboboxes(const tk::Widget& widget) {
  const Palette& t = *theme;
  try {
    if (interp.call("winfo", "class", widget).str() == "TCombobox") {
      // PopdownWindow creates the pop-down if the box has none yet, so its listbox, at .f.l
      // beneath it, can be configured even before the list was first opened.
      const std::string popdown = interp.call("ttk::combobox::PopdownWindow", widget).str();
      interp.call(popdown + ".f.l", "configure", "-background", t.at("bg2"), "-foreground", t.at("fg"),
                  "-selectbackground", t.at("accent"), "-selectforeground", t.at("on_accent"));
    }
  } catch (const std::exception&) {
  }
  std::vector<tk::Widget> children;
  try {
    // If the children cannot be listed, the vector stays empty and the walk ends at this widget,
    // while its siblings are still handled.
    children = widget.children();
  } catch (const std::exception&) {
  }
  for (const tk::Widget& child : children) _restyle_comboboxes(child);
}

}  // namespace kavro
