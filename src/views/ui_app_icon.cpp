// The window icon: a purple rounded square with a gold "K", drawn at run time.
#include <vips/vips8>

#include "models/kavro_image.h"
#include "platform/fonts.h"
#include "views/kavro_responsive_ui.h"

using vips::VImage;

namespace kavro {

namespace {

constexpr int kSize = 64;
constexpr int kRadius = 14;

VImage rounded_square() {
  const std::vector<double> purple{0xa2, 0x1c, 0xaf, 255};
  VImage img = VImage::black(kSize, kSize, VImage::option()->set("bands", 4))
                   .cast(VIPS_FORMAT_UCHAR)
                   .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
                   .copy_memory();
  const int far = kSize - 1 - kRadius;
  img.draw_rect(purple, kRadius, 0, kSize - 2 * kRadius, kSize, VImage::option()->set("fill", true));
  img.draw_rect(purple, 0, kRadius, kSize, kSize - 2 * kRadius, VImage::option()->set("fill", true));
  for (int cx : {kRadius, far})
    for (int cy : {kRadius, far})
      img.draw_circle(purple, cx, cy, kRadius, VImage::option()->set("fill", true));
  return img;
}

// The letter's ink as an 8-bit mask: the bold face at 44 pixels, or the library's own default font.
// Rendered once per process: libvips registers a font file with fontconfig on every call, and
// registering the same file twice is unsafe in this libvips.
VImage render_letter_mask();

VImage letter_mask() {
  static const VImage mask = render_letter_mask().copy_memory();
  return mask;
}

VImage render_letter_mask() {
  const std::string font_file = platform::app_icon_font_path();
  if (!font_file.empty()) {
    try {
      return VImage::text(
          "K", VImage::option()->set("font", "DejaVu Sans Bold 44px")->set("fontfile", font_file.c_str()));
    } catch (const vips::VError&) {
      vips_error_clear();
    }
  }
  return VImage::text("K");
}

}  // namespace

tk::Photo KAVROResponsiveUI::_build_app_icon() {
  ensure_vips();
  VImage icon = rounded_square();
  VImage mask = letter_mask();
  // Centre the ink box, not the advance box.
  int top = 0, width = mask.width(), height = mask.height();
  int left =
      mask.find_trim(&top, &width, &height,
                     VImage::option()->set("background", std::vector<double>{0})->set("threshold", 0.5));
  if (width <= 0 || height <= 0) {
    left = 0;
    top = 0;
    width = mask.width();
    height = mask.height();
  }
  VImage ink = mask.crop(left, top, width, height);
  if (width > kSize || height > kSize) ink = ink.crop(0, 0, std::min(width, kSize), std::min(height, kSize));
  const int x = static_cast<int>((kSize - ink.width()) / 2.0);
  const int y = static_cast<int>((kSize - ink.height()) / 2.0);
  VImage alpha = ink.embed(x, y, kSize, kSize);
  VImage gold = VImage::black(kSize, kSize).new_from_image(std::vector<double>{0xf5, 0xc5, 0x18});
  VImage layer = gold.bandjoin(alpha)
                     .cast(VIPS_FORMAT_UCHAR)
                     .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  VImage out = icon.composite2(layer, VIPS_BLEND_MODE_OVER).cast(VIPS_FORMAT_UCHAR).copy_memory();
  const auto* pixels = static_cast<const std::uint8_t*>(out.data());
  return tk::Photo::from_pixels(interp, kSize, kSize, 4, pixels);
}

}  // namespace kavro
