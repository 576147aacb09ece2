// The before/after preview panel and the enlarged preview window.
#include "views/kavro_icons.h"
#include "views/kavro_responsive_ui.h"

namespace kavro {

void KAVROResponsiveUI::create_preview(const tk::Widget& parent) {
  preview_images = parent.create("frame", "-background", theme->at("bg"), "-height", 200);
  preview_images.pack("-fill", "x");
}

void KAVROResponsiveUI::_show_large_preview() {}
void KAVROResponsiveUI::_schedule_large_render() {}
void KAVROResponsiveUI::_render_large() {}
void KAVROResponsiveUI::_close_large_preview() {}

}  // namespace kavro
