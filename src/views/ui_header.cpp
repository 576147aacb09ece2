// The accent header bar.
#include "views/kavro_responsive_ui.h"

namespace kavro {

void KAVROResponsiveUI::create_header(const tk::Widget&) {}
void KAVROResponsiveUI::_render_theme_btn(const std::string&) {}

}  // namespace kavro
