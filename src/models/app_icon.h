// The application icon: a "#a21caf" rounded square (corner radius 14/64 of the side) with a
// "#f5c518" bold "K" whose em is 44/64 of the side, its ink box centred.
#pragma once

#include <string>

#include <vips/vips8>

namespace kavro {

// The icon as an 8-bit sRGB image with alpha, `size` pixels square. The letter is set in the
// given font file ("DejaVu Sans Bold"), or in the library's built-in font when the file is empty
// or cannot be used. Safe to call from any thread.
vips::VImage draw_app_icon(int size, const std::string& font_file);

}  // namespace kavro
