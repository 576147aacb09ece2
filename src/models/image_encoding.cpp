#include "models/image_encoding.h"

#include <glib.h>

#include <stdexcept>
#include <string>

#include "models/kavro_errors.h"

using vips::VImage;

namespace kavro {

namespace {

vips::VOption* opt() { return VImage::option(); }

Bytes blob_bytes(VipsBlob* blob) {
  std::size_t len = 0;
  const void* data = vips_blob_get(blob, &len);
  Bytes out(static_cast<const unsigned char*>(data), static_cast<const unsigned char*>(data) + len);
  vips_area_unref(VIPS_AREA(blob));
  return out;
}

// PNG holds 8 and 16 bits; anything else (floating point above all, which the saver would cast
// straight to 8 bits) becomes 8-bit at its own scale first.
VImage png_ready(const VImage& pixels) {
  const VipsBandFormat fmt = pixels.format();
  if (fmt == VIPS_FORMAT_UCHAR || fmt == VIPS_FORMAT_USHORT) return pixels;
  return eight_bit(pixels);
}

}  // namespace

VImage eight_bit(const VImage& pixels) {
  VImage p = pixels;
  const VipsBandFormat fmt = p.format();
  if (fmt == VIPS_FORMAT_UCHAR) return p;
  const VipsInterpretation interp = p.interpretation();
  // libvips' own 16-bit and linear-light interpretations convert with their own scales.
  if (interp == VIPS_INTERPRETATION_scRGB && p.bands() >= 3) return p.colourspace(VIPS_INTERPRETATION_sRGB);
  if (interp == VIPS_INTERPRETATION_RGB16 && p.bands() >= 3) return p.colourspace(VIPS_INTERPRETATION_sRGB);
  if (interp == VIPS_INTERPRETATION_GREY16) return p.colourspace(VIPS_INTERPRETATION_B_W);
  if (fmt == VIPS_FORMAT_FLOAT || fmt == VIPS_FORMAT_DOUBLE) {
    // Floating-point samples come as 0..1 (the usual convention of float files) or on the 8-bit
    // scale; whichever the values fit, they end up 0..255, clamped.
    if (p.max() <= 1.0) p = p * 255.0;
    return p.cast(VIPS_FORMAT_UCHAR);
  }
  if (fmt == VIPS_FORMAT_CHAR) return (p.cast(VIPS_FORMAT_INT) + 128).cast(VIPS_FORMAT_UCHAR);
  if (fmt == VIPS_FORMAT_SHORT) return ((p.cast(VIPS_FORMAT_INT) + 32768) / 257.0).cast(VIPS_FORMAT_UCHAR);
  if (fmt == VIPS_FORMAT_USHORT) return (p / 257.0).cast(VIPS_FORMAT_UCHAR);
  if (fmt == VIPS_FORMAT_UINT || fmt == VIPS_FORMAT_INT)
    return p.cast(VIPS_FORMAT_UCHAR, opt()->set("shift", true));
  // Complex samples have no picture scale: their modulus, clamped.
  return p.abs().cast(VIPS_FORMAT_UCHAR);
}

VImage jpeg_ready(const Image& image) {
  check_jpeg_dimensions(image.width(), image.height());
  VImage p = image.pixels;
  if (image.mode == "RGBA" || image.mode == "P") return to_rgb(image)->pixels;
  const bool cmyk = p.interpretation() == VIPS_INTERPRETATION_CMYK && p.bands() >= 4;
  if (cmyk) {
    if (p.bands() > 4) p = p.extract_band(0, opt()->set("n", 4));
    p = p.colourspace(VIPS_INTERPRETATION_sRGB);
  }
  p = eight_bit(p);
  const int bands = p.bands();
  if (bands == 2) p = p.extract_band(0);
  else if (bands > 3) p = p.extract_band(0, opt()->set("n", 3));
  if (p.bands() == 1 && p.interpretation() != VIPS_INTERPRETATION_B_W)
    p = p.copy(opt()->set("interpretation", VIPS_INTERPRETATION_B_W));
  else if (p.bands() == 3 && p.interpretation() != VIPS_INTERPRETATION_sRGB)
    p = p.copy(opt()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  return p;
}

void check_jpeg_dimensions(int width, int height) {
  if (width > kMaxJpegDimension || height > kMaxJpegDimension) {
    throw InvalidValueError("Gambar terlalu besar untuk JPEG: " + std::to_string(width) + "\u00d7" +
                            std::to_string(height) + " piksel, sedangkan JPEG hanya mendukung sisi sampai " +
                            std::to_string(kMaxJpegDimension) +
                            " piksel. Pilih PNG, atau mode Dimensi untuk memperkecilnya.");
  }
}

Bytes encode_jpeg(const Image& image, int quality, Chroma subsampling) {
  VImage ready = jpeg_ready(image);
  VipsBlob* blob = ready.jpegsave_buffer(opt()
                                             ->set("Q", quality)
                                             ->set("optimize_coding", true)
                                             ->set("subsample_mode", subsampling == Chroma::Full444
                                                                         ? VIPS_FOREIGN_SUBSAMPLE_OFF
                                                                         : VIPS_FOREIGN_SUBSAMPLE_ON)
                                             ->set("strip", true));
  return blob_bytes(blob);
}

Bytes encode_jpeg_default_chroma(const Image& image, int quality) {
  VImage ready = jpeg_ready(image);
  return blob_bytes(
      ready.jpegsave_buffer(opt()->set("Q", quality)->set("optimize_coding", true)->set("strip", true)));
}

Bytes encode_png(const Image& image) {
  vips::VOption* o = opt()->set("compression", 9)->set("strip", true);
  if (image.mode == "P") {
    // A palette source keeps its palette: at most 256 colours, quantised without dithering at
    // full quality, which reproduces the colours exactly.
    o->set("palette", true)->set("Q", 100)->set("dither", 0.0)->set("effort", 10);
  }
  return blob_bytes(png_ready(image.pixels).pngsave_buffer(o));
}

Bytes encode_png_expanded(const Image& image) {
  return blob_bytes(png_ready(image.pixels).pngsave_buffer(opt()->set("compression", 9)->set("strip", true)));
}

Bytes encode_bmp(const Image& image) {
  return blob_bytes(
      eight_bit(image.pixels).magicksave_buffer(opt()->set("format", "BMP")->set("strip", true)));
}

Bytes encode_gif(const Image& image) {
  return blob_bytes(eight_bit(image.pixels).gifsave_buffer(opt()->set("effort", 10)->set("strip", true)));
}

Bytes encode_by_suffix(const Image& image, std::string_view ext_view) {
  const std::string ext(ext_view);
  if (ext.empty()) throw std::runtime_error("nama file tidak memiliki ekstensi");
  if (ext.find_first_of("[]") != std::string::npos)
    throw std::runtime_error("ekstensi \"" + ext + "\" tidak dikenal");
  void* buf = nullptr;
  std::size_t len = 0;
  image.pixels.write_to_buffer(ext.c_str(), &buf, &len, opt()->set("strip", true));
  Bytes out(static_cast<unsigned char*>(buf), static_cast<unsigned char*>(buf) + len);
  g_free(buf);
  return out;
}

Bytes encode_output(const Image& image, OutputFormat output_format, int quality, Chroma subsampling) {
  if (output_format == OutputFormat::Png) return encode_png(image);
  return encode_jpeg(image, quality, subsampling);
}

bool EncodedOutput::is_encoding_of(const Image& other, OutputFormat output_format, int q,
                                   Chroma chroma) const {
  if (!bytes || !image || image.get() != &other || format != output_format) return false;
  return format == OutputFormat::Png || (quality == q && subsampling == chroma);
}

EncodedOutput encode_output_kept(const ImagePtr& image, OutputFormat output_format, int quality,
                                 Chroma subsampling) {
  EncodedOutput out;
  out.image = image;
  out.format = output_format;
  out.quality = quality;
  out.subsampling = subsampling;
  out.bytes = std::make_shared<const Bytes>(encode_output(*image, output_format, quality, subsampling));
  return out;
}

}  // namespace kavro
