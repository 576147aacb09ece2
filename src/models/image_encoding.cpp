#include "models/image_encoding.h"

#include <glib.h>

#include <stdexcept>
#include <string>

#include "models/kavro_errors.h"
#include "models/png_encode.h"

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

// The pixels a PNG holds: 16-bit where libvips calls them 16-bit (RGB16, GREY16: what a 16-bit file
// loads as), 8-bit otherwise (eight_bit: floating point above all, which a saver would cast straight
// to 8 bits, and 16-bit samples of another interpretation, which libvips' saver clipped); CMYK as
// sRGB; at most four bands (grey, grey+alpha, RGB, RGBA), the first four of more.
VImage png_ready(const VImage& pixels) {
  VImage p = pixels;
  if (p.interpretation() == VIPS_INTERPRETATION_CMYK && p.bands() >= 4)
    p = p.colourspace(VIPS_INTERPRETATION_sRGB);
  const VipsInterpretation interp = p.interpretation();
  const bool sixteen = p.format() == VIPS_FORMAT_USHORT &&
                       (interp == VIPS_INTERPRETATION_RGB16 || interp == VIPS_INTERPRETATION_GREY16);
  if (!sixteen) p = eight_bit(p);
  if (p.bands() > 4) p = p.extract_band(0, opt()->set("n", 4));
  return p;
}

// Whether libvips holds the pixels in one piece of memory that can be read in place.
bool in_memory(const VImage& p) {
  const VipsImage* im = p.get_image();
  return im->data != nullptr && (im->dtype == VIPS_IMAGE_SETBUF || im->dtype == VIPS_IMAGE_SETBUF_FOREIGN ||
                                 im->dtype == VIPS_IMAGE_MMAPIN);
}

// The one PNG writer of every non-palette PNG (png_encode.h), for the pixels as they are.
Bytes encode_png_pixels(const VImage& pixels, const std::function<bool()>& cancelled) {
  VImage p = png_ready(pixels);
  if (!in_memory(p)) p = p.copy_memory();
  const VipsImage* im = p.get_image();
  PngRaster raster;
  raster.data = reinterpret_cast<const unsigned char*>(im->data);
  raster.width = p.width();
  raster.height = p.height();
  raster.channels = p.bands();
  raster.depth = p.format() == VIPS_FORMAT_USHORT ? 16 : 8;
  raster.stride = static_cast<std::size_t>(VIPS_IMAGE_SIZEOF_LINE(im));
  raster.xres = p.xres();
  raster.yres = p.yres();
  PngEncodeOptions options;
  options.cancelled = cancelled;
  return encode_png_raster(raster, options);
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

Bytes encode_png(const Image& image, const std::function<bool()>& cancelled) {
  if (image.mode == "P") {
    // A palette source keeps its palette: at most 256 colours, quantised without dithering at
    // full quality, which reproduces the colours exactly; its rows stay unfiltered, as libpng
    // leaves palette images.
    vips::VOption* o = opt()->set("compression", 9)->set("strip", true);
    o->set("palette", true)->set("Q", 100)->set("dither", 0.0)->set("effort", 10);
    return blob_bytes(png_ready(image.pixels).pngsave_buffer(o));
  }
  return encode_png_pixels(image.pixels, cancelled);
}

Bytes encode_png_expanded(const Image& image, const std::function<bool()>& cancelled) {
  return encode_png_pixels(image.pixels, cancelled);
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

Bytes encode_output(const Image& image, OutputFormat output_format, int quality, Chroma subsampling,
                    const std::function<bool()>& cancelled) {
  if (output_format == OutputFormat::Png) return encode_png(image, cancelled);
  return encode_jpeg(image, quality, subsampling);
}

bool EncodedOutput::is_encoding_of(const Image& other, OutputFormat output_format, int q,
                                   Chroma chroma) const {
  if (!bytes || !image || image.get() != &other || format != output_format) return false;
  return format == OutputFormat::Png || (quality == q && subsampling == chroma);
}

}  // namespace kavro
