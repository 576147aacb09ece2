#pragma once
// The accent header bar: name and description on the left; theme control, version badge and
// About control on the right. The two controls are plain labels that react to the mouse only.
// Widgets: header_title, header_desc, header_ver, about_btn and theme_btn.
#include <functional>
#include <string_view>

#include "tk/widget.h"
#include "views/theme_switch.h"

namespace kavro {

class HeaderBar {
 public:
  struct Actions {
    std::function<void()> toggle_theme;
    std::function<void()> about;
  };

  HeaderBar(const tk::Widget& parent, const ThemeSwitch& theme, Actions actions);
  HeaderBar(const HeaderBar&) = delete;
  HeaderBar& operator=(const HeaderBar&) = delete;

  // The theme control's glyph for the active theme (the moon for "dark", the sun otherwise) on `bg`.
  void _render_theme_btn(std::string_view bg) const;
  // The texts' colours after a theme switch (the walk cannot tell them apart by colour alone).
  void apply_theme() const;

 private:
  void create_header(const tk::Widget& parent);

  const ThemeSwitch& theme_;
  Actions actions_;
  tk::Widget header_title_, header_desc_, header_ver_, about_btn_, theme_btn_;
};

}  // namespace kavro
