/*
 * Reduces an image to interleaved 8-bit samples in three or four bands and hands them to Tk as a
 * photo.
 */
#include "views/image_photo.h"

#include <glib.h>

#include "models/image_encoding.h"

namespace kavro {

using vips::VImage;

tk::Photo make_photo(tk::Interp& interp, const Image& image) {
  VImage p = image.pixels;
  const bool alpha = has_alpha(p);
  if (p.interpretation() == VIPS_INTERPRETATION_CMYK && p.bands() >= 4) {
    p = p.colourspace(VIPS_INTERPRETATION_sRGB);
  }
  // 16-bit, float and signed samples at their own scale, as the encoders take them.
  p = eight_bit(p);
  // One band becomes three equal ones; grey with alpha becomes four, the grey three times and then
  // the alpha.
  if (p.bands() <= 2) {
    VImage grey = p.extract_band(0);
    std::vector<VImage> bands{grey, grey, grey};
    if (alpha && p.bands() == 2) bands.push_back(p.extract_band(1));
    p = VImage::bandjoin(bands);
  } else if (p.bands() > 4) {
    p = p.extract_band(0, VImage::option()->set("n", 4));
  }
  const int channels = p.bands();
  std::size_t size = 0;
  void* mem = p.write_to_memory(&size);
  tk::Photo photo =
      tk::Photo::from_pixels(interp, p.width(), p.height(), channels, static_cast<const std::uint8_t*>(mem));
  // libvips allocates this buffer with GLib and leaves it to the caller, hence g_free.
  g_free(mem);
  return photo;
}

}  // namespace kavro
