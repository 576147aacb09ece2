// The window icon: the application icon drawn at 64 pixels when the window is built.
#include "models/app_icon.h"
#include "platform/fonts.h"
#include "views/kavro_responsive_ui.h"

namespace kavro {

tk::Photo KAVROResponsiveUI::_build_app_icon() {
  constexpr int kSize = 64;
  const vips::VImage icon = draw_app_icon(kSize, platform::app_icon_font_path());
  const auto* pixels = static_cast<const std::uint8_t*>(icon.data());
  return tk::Photo::from_pixels(interp, kSize, kSize, 4, pixels);
}

}  // namespace kavro
