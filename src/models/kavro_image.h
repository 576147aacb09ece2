#pragma once
// The image the compression core passes around: fully decoded pixels held by libvips, the pixel mode
// in its conventional short name ("RGB", "RGBA", "P", "L", ...) and the format of the file it was
// decoded from ("" for anything made in memory). Images are immutable and shared: an operation that
// "copies" an image returns a new Image object, which may share the same pixel buffer.
#include <memory>
#include <string>
#include <utility>

#include <vips/vips8>

namespace kavro {

// Width and height in pixels.
using Size2 = std::pair<int, int>;

struct Image {
  vips::VImage pixels;
  std::string mode;
  std::string format;

  int width() const { return pixels.width(); }
  int height() const { return pixels.height(); }
  Size2 size() const { return {width(), height()}; }
};

using ImagePtr = std::shared_ptr<const Image>;

// An image made in memory from `pixels`: no source format; the mode read from the pixels.
ImagePtr derived_image(vips::VImage pixels);
// A copy of `src` (its mode kept, its source format dropped), sharing its pixels.
ImagePtr copy_image(const Image& src);
// The conventional mode name of a pixel buffer (never "P": palettes exist only in loaded files).
std::string mode_of(const vips::VImage& pixels);
// Whether the pixels carry an alpha band (grey+alpha, RGB+alpha, CMYK+alpha).
bool has_alpha(const vips::VImage& pixels);
// "RGB" pixels of an "RGBA" or "P" image: the alpha band dropped, not composited.
ImagePtr to_rgb(const Image& src);
// Lanczos resampling of `pixels` to exactly `width` x `height` (alpha premultiplied while filtering).
vips::VImage lanczos_resize(const vips::VImage& pixels, int width, int height);

// Starts libvips once for the process (idempotent, thread-safe).
void ensure_vips();

}  // namespace kavro
