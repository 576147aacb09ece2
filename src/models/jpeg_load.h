#pragma once
// Loading a JPEG at the speed of libjpeg-turbo itself.
//
// A libvips load of a JPEG decodes through its region pipeline into its own buffers and copies the
// result into memory, and the orientation and the colour profile then each make one more full pass
// over the pixels (autorot, icc_transform, copy_memory): a camera photo took about 2.5 times a plain
// decode. Here libjpeg decodes straight into the memory image, in strips, while a few threads turn
// each finished strip upright and into sRGB, so those passes overlap the decode instead of following
// it. The result is the one libvips gives: the same library decodes, the colour transform is the
// same lcms transform libvips builds (embedded profile to libvips' own sRGB, perceptual intent,
// 8 bits, no cache), and the orientation follows the EXIF tag as autorot does; the tests compare
// the two pixel for pixel.
//
// Only the plain cases take this path: 8-bit grey or colour, and for colour either no profile or an
// RGB profile that lcms accepts. Anything else, and any file on which libjpeg so much as warns, is
// left to libvips (the caller falls back), so refusals, messages and odd files behave as before.
#include <cstddef>
#include <optional>

#include <vips/vips8>

namespace kavro {

// `header` is libvips' (lazy) view of the same bytes: it supplies the size, bands, orientation,
// profile and resolution. Returns nothing when the file is not one of the plain cases.
std::optional<vips::VImage> load_jpeg_upright(const unsigned char* data, std::size_t size,
                                              const vips::VImage& header);

// Refuses, before anything is decoded, a JPEG whose data ends far before its image could be
// complete: Huffman coding spends at least one bit on every 8x8 block of every component (its DC
// difference), so a file shorter than that many bits is damaged whatever its header declares; such
// a file would otherwise cost a whole decoded image (twice, with the fallback) to show nothing.
// Arithmetic coding can spend less, so for it the bound is 64 times lower. Throws
// std::runtime_error with the reason; returns quietly for anything else, headers libjpeg cannot
// read included (the decoder then says what is wrong).
void jpeg_check_complete_enough(const unsigned char* data, std::size_t size);

}  // namespace kavro
