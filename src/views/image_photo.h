#pragma once
// Turning an image of the compression core into a Tk photo (UI thread).
#include "models/kavro_image.h"
#include "tk/photo.h"

namespace kavro {

// 8-bit RGB, or RGBA when the image has an alpha band; grey, 16-bit, float and CMYK pixels converted.
tk::Photo make_photo(tk::Interp& interp, const Image& image);

}  // namespace kavro
