#include "models/kavro_image.h"

#include <algorithm>
#include <initializer_list>
#include <mutex>
#include <stdexcept>

#include "models/vips_warnings.h"

namespace kavro {

void ensure_vips() {
  static std::once_flag once;
  std::call_once(once, [] {
    // libvips' warnings go to the program, not to standard error (vips_warnings.h).
    take_vips_warnings();
    if (VIPS_INIT("kavro")) throw std::runtime_error("libvips could not start");
    // Decoded images and results are small in number and always in memory; the operation cache
    // would only hold on to pixels we already dropped.
    vips_cache_set_max(0);
    // Only the loaders of the accepted formats may run on a file picked up anywhere: libvips'
    // untrusted operations are off, and of its loaders only JPEG, PNG, GIF, TIFF and WebP stay, with
    // ImageMagick for BMP (which this libvips reads only through it; load_image_file hands it
    // nothing else). The savers only ever write our own pixels, so all of them stay available.
    vips_block_untrusted_set(TRUE);
    vips_operation_block_set("VipsForeignLoad", TRUE);
    for (const char* loader : {"VipsForeignLoadJpeg", "VipsForeignLoadPng", "VipsForeignLoadNsgif",
                               "VipsForeignLoadTiff", "VipsForeignLoadWebp", "VipsForeignLoadMagick"})
      vips_operation_block_set(loader, FALSE);
    vips_operation_block_set("VipsForeignSave", FALSE);
  });
}

bool has_alpha(const vips::VImage& p) {
  const int bands = p.bands();
  if (p.interpretation() == VIPS_INTERPRETATION_CMYK) return bands == 5;
  return bands == 2 || bands == 4;
}

std::string mode_of(const vips::VImage& p) {
  const int bands = p.bands();
  const VipsBandFormat fmt = p.format();
  if (p.interpretation() == VIPS_INTERPRETATION_CMYK && bands >= 4) return bands == 4 ? "CMYK" : "CMYKA";
  if (fmt == VIPS_FORMAT_UCHAR || fmt == VIPS_FORMAT_CHAR) {
    switch (bands) {
      case 1: return "L";
      case 2: return "LA";
      case 3: return "RGB";
      case 4: return "RGBA";
      default: return "MULTI";
    }
  }
  if (fmt == VIPS_FORMAT_USHORT || fmt == VIPS_FORMAT_SHORT) {
    switch (bands) {
      case 1: return "I;16";
      case 2: return "LA;16";
      case 3: return "RGB;16";
      case 4: return "RGBA;16";
      default: return "MULTI;16";
    }
  }
  if (bands == 1) return fmt == VIPS_FORMAT_FLOAT || fmt == VIPS_FORMAT_DOUBLE ? "F" : "I";
  return "MULTI;F";
}

ImagePtr derived_image(vips::VImage pixels) {
  auto img = std::make_shared<Image>();
  img->mode = mode_of(pixels);
  img->pixels = std::move(pixels);
  return img;
}

ImagePtr copy_image(const Image& src) {
  auto img = std::make_shared<Image>();
  img->pixels = src.pixels;
  img->mode = src.mode;
  return img;
}

ImagePtr to_rgb(const Image& src) {
  vips::VImage p = src.pixels;
  if (p.bands() > 3) {
    p = p.extract_band(0, vips::VImage::option()->set("n", 3));
  } else if (p.bands() < 3) {
    vips::VImage grey = p.extract_band(0);
    p = vips::VImage::bandjoin({grey, grey, grey});
  }
  p = p.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  auto img = std::make_shared<Image>();
  img->pixels = p.copy_memory();
  img->mode = "RGB";
  return img;
}

vips::VImage lanczos_resize(const vips::VImage& pixels, int width, int height) {
  const bool alpha = has_alpha(pixels);
  const VipsBandFormat fmt = pixels.format();
  vips::VImage in = alpha ? pixels.premultiply() : pixels;
  const double hscale = static_cast<double>(width) / pixels.width();
  const double vscale = static_cast<double>(height) / pixels.height();
  vips::VImage out =
      in.resize(hscale, vips::VImage::option()->set("vscale", vscale)->set("kernel", VIPS_KERNEL_LANCZOS3));
  if (alpha) out = out.unpremultiply().cast(fmt);
  // libvips rounds the output size from the scale; settle it to exactly what was asked for.
  if (out.width() > width || out.height() > height)
    out = out.crop(0, 0, std::min(out.width(), width), std::min(out.height(), height));
  if (out.width() < width || out.height() < height)
    out = out.embed(0, 0, width, height, vips::VImage::option()->set("extend", VIPS_EXTEND_COPY));
  return out.copy_memory();
}

}  // namespace kavro
