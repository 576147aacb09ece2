/*
 * Draws synthetic test pictures with libvips and wraps them in the forms the tests need: files on
 * disk, an Image, or a raw pixel view. photo_like() is the base that photo_like_rgba() extends
 * with an alpha band, and both end in copy_memory(), so the lazy pipeline is evaluated once and
 * the result has real memory behind it.
 */
#include "core_fixtures.h"

#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>

using vips::VImage;

namespace kavro::testing {

// The noise takes its seed from the caller, and the max(1, ...) divisors keep a picture one pixel
// wide or high from dividing by zero.
VImage photo_like(int width, int height, unsigned seed) {
  VImage xy = VImage::xyz(width, height);
  VImage x = xy[0];
  VImage y = xy[1];
  VImage r = (x * (255.0 / std::max(1, width - 1)));
  VImage g = (y * (255.0 / std::max(1, height - 1)));
  // libvips takes the angle in degrees: it stays below 127, so blue runs from 128 up to 188 at 90
  // degrees.
  VImage b = ((x + y) * (127.0 / std::max(1, width + height))).sin() * 60 + 128;
  VImage noise = VImage::gaussnoise(
      width, height, VImage::option()->set("sigma", 18.0)->set("seed", static_cast<int>(seed)));
  VImage rgb = VImage::bandjoin({r, g, b}) + noise;
  // The cast clips, so noise that pushes a value past 0 or 255 saturates instead of wrapping.
  return rgb.cast(VIPS_FORMAT_UCHAR)
      .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
      .copy_memory();
}

VImage photo_like_rgba(int width, int height) {
  VImage rgb = photo_like(width, height);
  VImage alpha = (VImage::xyz(width, height)[0] * (255.0 / std::max(1, width - 1))).cast(VIPS_FORMAT_UCHAR);
  return rgb.bandjoin(alpha)
      .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
      .copy_memory();
}

void write_image(const VImage& img, const std::string& path) { img.write_to_file(path.c_str()); }

void write_palette_png(const std::string& path, int width, int height, int colours) {
  // Vertical stripes of `colours` distinct grey-ish colours.
  VImage x = VImage::xyz(width, height)[0];
  // The cast truncates: with width 100 and 4 colours, x = 24 gives 0.96, stripe 0, and x = 25
  // gives stripe 1.
  VImage idx = (x * colours / width).cast(VIPS_FORMAT_UCHAR);
  VImage r = (idx * 7) % 256;
  VImage g = (idx * 13 + 40) % 256;
  VImage b = (idx * 29 + 90) % 256;
  VImage rgb = VImage::bandjoin({r, g, b})
                   .cast(VIPS_FORMAT_UCHAR)
                   .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  rgb.pngsave(path.c_str(), VImage::option()->set("palette", true)->set("Q", 100)->set("dither", 0.0));
}

ImagePtr make_image(const VImage& pixels, std::string mode) {
  auto img = std::make_shared<Image>();
  img->pixels = pixels;
  img->mode = mode.empty() ? mode_of(pixels) : std::move(mode);
  return img;
}

// Borrows the pixels of p without copying, so p must be in memory and outlive the result.
JpegPixels jpeg_pixels_of(const VImage& p) {
  const VipsImage* im = p.get_image();
  return {reinterpret_cast<const unsigned char*>(im->data), p.width(), p.height(), p.bands(),
          static_cast<std::size_t>(VIPS_IMAGE_SIZEOF_LINE(im))};
}

std::string bytes_str(const Bytes& b) { return std::string(b.begin(), b.end()); }

std::string message_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no error>";
}

}  // namespace kavro::testing
