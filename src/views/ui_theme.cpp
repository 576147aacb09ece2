// The theme switch, in-place recolouring and the themed-widget styles.
#include "views/kavro_responsive_ui.h"

namespace kavro {

void KAVROResponsiveUI::toggle_theme() {}
void KAVROResponsiveUI::_recolor_ui(const Palette&) {}

void KAVROResponsiveUI::_recolor_ttk() {
  const Palette& t = *theme;
  try {
    for (const char* style : {"TProgressbar", "Horizontal.TProgressbar"})
      interp.call("ttk::style", "configure", style, "-background", t.at("accent"), "-troughcolor", t.at("bg3"));
  } catch (const std::exception&) {
  }
}

void KAVROResponsiveUI::_restyle_comboboxes() {}

}  // namespace kavro
