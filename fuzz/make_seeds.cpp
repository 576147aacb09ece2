// Writes the fuzzers' seed corpus: tiny files of every accepted format and colour type, made here
// with libvips so that no binary sample is kept in the repository.
//   make_seeds OUTPUT_DIR
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <vips/vips8>

#include "models/vips_warnings.h"

using vips::VImage;
namespace fs = std::filesystem;

namespace {

VImage textured_rgb(int w, int h) {
  // Gradients in every band with a little structure, so JPEG blocks are not all flat.
  VImage xy = VImage::xyz(w, h);
  // xyz stores each pixel's own coordinates: band 0 holds x and band 1 holds y.
  VImage x = xy[0], y = xy[1];
  // The ramps stay inside 8 bits: at width 19 the last column gives 18 * 255 / 19 = 241.6, and the
  // blue sawtooth peaks at 16 * 15 = 240. The later cast therefore only drops fractions.
  VImage r = (x * (255.0 / w)), g = (y * (255.0 / h)), b = ((x + y) % 17) * 15.0;
  return VImage::bandjoin({r, g, b})
      .cast(VIPS_FORMAT_UCHAR)
      .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// A libvips call deletes the option list it is given, so each save needs a fresh one.
vips::VOption* o() { return VImage::option(); }

void save(const VImage& img, const fs::path& path, vips::VOption* options = nullptr) {
  // libvips picks the writer from the path's suffix, so the seed's file name decides its format.
  img.write_to_file(path.c_str(), options);
}

VImage with_orientation(const VImage& img, int orientation) {
  // A VImage is a handle to a shared image. Setting the tag on a copy keeps it out of the other
  // seeds made from the same source.
  VImage c = img.copy();
  c.set(VIPS_META_ORIENTATION, orientation);
  return c;
}

VImage with_profile(const VImage& img, const char* profile) {
  VipsBlob* blob = nullptr;
  // Takes libvips' built-in profile names as well as paths. On failure the image comes back
  // unchanged, and its seed is still written, without the added profile.
  if (vips_profile_load(profile, &blob, nullptr) != 0 || blob == nullptr) return img;
  VImage c = img.copy();
  std::size_t n = 0;
  const void* p = vips_blob_get(blob, &n);
  c.set(VIPS_META_ICC_NAME, nullptr, const_cast<void*>(p), n);
  vips_area_unref(VIPS_AREA(blob));
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds OUTPUT_DIR\n");
    return 2;
  }
  // The warnings are the program's before libvips starts, as in ensure_vips: none of them, one
  // raised while libvips starts included, reaches standard error.
  kavro::take_vips_warnings();
  if (VIPS_INIT(argv[0])) return 1;
  const fs::path out = argv[1];
  fs::create_directories(out);
  try {
    const VImage rgb = textured_rgb(19, 13);
    const VImage grey = rgb.colourspace(VIPS_INTERPRETATION_B_W);
    const VImage alpha = (rgb[0] * 0.5 + 100).cast(VIPS_FORMAT_UCHAR);
    const VImage rgba = rgb.bandjoin(alpha);
    const VImage grey_a = grey.bandjoin(alpha);

    // JPEG: baseline, progressive, grey, CMYK, 4:4:4, every EXIF orientation, an ICC profile.
    save(rgb, out / "baseline.jpg", o()->set("Q", 75)->set("strip", true));
    save(rgb, out / "progressive.jpg", o()->set("Q", 75)->set("interlace", true)->set("strip", true));
    save(grey, out / "grey.jpg", o()->set("Q", 75));
    save(rgb, out / "full444.jpg", o()->set("Q", 90)->set("subsample_mode", VIPS_FOREIGN_SUBSAMPLE_OFF));
    save(rgb.icc_transform("cmyk"), out / "cmyk.jpg", o()->set("Q", 75));
    for (int orientation = 2; orientation <= 8; ++orientation)
      save(with_orientation(rgb, orientation), out / ("orient" + std::to_string(orientation) + ".jpg"),
           o()->set("Q", 60));
    save(with_profile(rgb, "p3"), out / "icc_p3.jpg", o()->set("Q", 60));
    save(with_orientation(with_profile(rgb, "srgb"), 6), out / "icc_orient6.jpg", o()->set("Q", 60));
    save(rgb, out / "restart.jpg", o()->set("Q", 60)->set("restart_interval", 1));
    // Big and noisy enough that a 1 KB target needs the automatic downscale.
    const VImage noise =
        (VImage::gaussnoise(256, 256, o()->set("sigma", 60.0)->set("seed", 7))
             .bandjoin({VImage::gaussnoise(256, 256, o()->set("sigma", 60.0)->set("seed", 8)),
                        VImage::gaussnoise(256, 256, o()->set("sigma", 60.0)->set("seed", 9))}))
            .cast(VIPS_FORMAT_UCHAR)
            .copy(o()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    save(noise, out / "noise.jpg", o()->set("Q", 15));

    // PNG: every colour type, 16-bit, palette with and without transparency, interlaced.
    save(grey, out / "grey.png");
    save(grey_a, out / "grey_alpha.png");
    save(rgb, out / "rgb.png");
    save(rgba, out / "rgba.png");
    save(rgb.colourspace(VIPS_INTERPRETATION_RGB16), out / "rgb16.png");
    save(rgba.colourspace(VIPS_INTERPRETATION_RGB16), out / "rgba16.png");
    save(grey.colourspace(VIPS_INTERPRETATION_GREY16), out / "grey16.png");
    save(rgb, out / "palette.png", o()->set("palette", true));
    save(rgba, out / "palette_trns.png", o()->set("palette", true));
    save(rgb, out / "interlaced.png", o()->set("interlace", true));
    save(with_profile(rgb, "p3"), out / "icc_p3.png");

    // GIF, BMP 8/24/32, TIFF (8-bit, 16-bit, float, LZW, tiled), WebP lossy and lossless.
    save(rgb, out / "image.gif");
    save(rgba, out / "alpha.gif");
    save(grey, out / "grey8.bmp", o()->set("format", "BMP"));
    rgb.magicksave((out / "rgb24.bmp").c_str(), o()->set("format", "BMP"));
    rgba.magicksave((out / "rgba32.bmp").c_str(), o()->set("format", "BMP"));
    save(rgb, out / "rgb.tiff");
    save(rgb, out / "lzw.tiff", o()->set("compression", VIPS_FOREIGN_TIFF_COMPRESSION_LZW));
    save(rgb, out / "tiled_jpeg.tiff",
         o()->set("tile", true)
             ->set("tile_width", 16)
             ->set("tile_height", 16)
             ->set("compression", VIPS_FOREIGN_TIFF_COMPRESSION_JPEG));
    save(rgba.colourspace(VIPS_INTERPRETATION_RGB16), out / "rgba16.tiff");
    save(rgb.colourspace(VIPS_INTERPRETATION_scRGB), out / "float.tiff");
    save((grey.cast(VIPS_FORMAT_FLOAT) / 255.0).copy(o()->set("interpretation", VIPS_INTERPRETATION_B_W)),
         out / "grey_float.tiff");
    save(rgb.icc_transform("cmyk"), out / "cmyk.tiff");
    save(rgb, out / "lossy.webp", o()->set("Q", 50));
    save(rgba, out / "lossless.webp", o()->set("lossless", true));
  } catch (const vips::VError& e) {
    std::fprintf(stderr, "make_seeds: %s\n", e.what());
    return 1;
  }
  vips_shutdown();
  return 0;
}
