#include "models/app_icon.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "models/kavro_image.h"

using vips::VImage;

namespace kavro {

namespace {

VImage rounded_square(int size) {
  const std::vector<double> purple{0xa2, 0x1c, 0xaf, 255};
  const int radius = static_cast<int>(std::lround(size * 14.0 / 64.0));
  VImage img = VImage::black(size, size, VImage::option()->set("bands", 4))
                   .cast(VIPS_FORMAT_UCHAR)
                   .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
                   .copy_memory();
  const int far = size - 1 - radius;
  img.draw_rect(purple, radius, 0, size - 2 * radius, size, VImage::option()->set("fill", true));
  img.draw_rect(purple, 0, radius, size, size - 2 * radius, VImage::option()->set("fill", true));
  for (int cx : {radius, far})
    for (int cy : {radius, far}) img.draw_circle(purple, cx, cy, radius, VImage::option()->set("fill", true));
  return img;
}

// The letter's ink as an 8-bit mask. libvips registers a font file with fontconfig on every call
// that names it, and registering the same file twice is unsafe in this libvips (a use after
// free): the file is named on the first call only; later calls find the face by its name.
VImage letter_mask(int size, const std::string& font_file) {
  static std::mutex mutex;
  static bool font_file_registered = false;
  static bool font_file_failed = false;
  const int px = std::max(1, static_cast<int>(std::lround(size * 44.0 / 64.0)));
  std::lock_guard lock(mutex);
  if (!font_file.empty() && !font_file_failed) {
    const std::string font = "DejaVu Sans Bold " + std::to_string(px) + "px";
    try {
      VImage mask =
          font_file_registered
              ? VImage::text("K", VImage::option()->set("font", font.c_str()))
              : VImage::text("K",
                             VImage::option()->set("font", font.c_str())->set("fontfile", font_file.c_str()));
      font_file_registered = true;
      return mask.copy_memory();
    } catch (const vips::VError&) {
      vips_error_clear();
      font_file_failed = true;
    }
  }
  return VImage::text("K").copy_memory();
}

}  // namespace

VImage draw_app_icon(int size, const std::string& font_file) {
  ensure_vips();
  VImage icon = rounded_square(size);
  VImage mask = letter_mask(size, font_file);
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
  VImage ink = mask.crop(left, top, std::min(width, size), std::min(height, size));
  const int x = (size - ink.width()) / 2;
  const int y = (size - ink.height()) / 2;
  VImage alpha = ink.embed(x, y, size, size);
  VImage gold = VImage::black(size, size).new_from_image(std::vector<double>{0xf5, 0xc5, 0x18});
  VImage layer = gold.bandjoin(alpha)
                     .cast(VIPS_FORMAT_UCHAR)
                     .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  return icon.composite2(layer, VIPS_BLEND_MODE_OVER).cast(VIPS_FORMAT_UCHAR).copy_memory();
}

}  // namespace kavro
