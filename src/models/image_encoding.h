#pragma once
// The encoders, all into memory: JPEG (the one encoding that every size measurement and every JPEG
// output use), PNG, BMP, GIF, and libvips' own encoder for any other file extension. None of them
// writes metadata.
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include <vips/vips8>

#include "models/choices.h"
#include "models/kavro_image.h"

namespace kavro {

using Bytes = std::vector<unsigned char>;

// The longest side a JPEG can have (libjpeg's limit).
constexpr int kMaxJpegDimension = 65500;

// Throws InvalidValueError, in the window's language, when a side is longer than a JPEG can hold.
void check_jpeg_dimensions(int width, int height);

// The same pixels as 8-bit samples at the picture's own scale: 16-bit (RGB16, GREY16 or plain
// ushort) divided by 257, linear-light scRGB converted to sRGB, floating point taken as 0..1 when
// every value fits there and as 0..255 otherwise (clamped), signed samples offset to unsigned.
vips::VImage eight_bit(const vips::VImage& pixels);

// The pixels the JPEG encoder takes for `image`: 8-bit grey or RGB. "RGBA" and "P" become "RGB"
// (alpha dropped, not composited; a palette expanded), CMYK becomes sRGB, other sample formats
// become 8-bit (eight_bit) and extra bands are dropped. Throws (check_jpeg_dimensions) for a side
// over kMaxJpegDimension.
vips::VImage jpeg_ready(const Image& image);

// JPEG at `quality` with optimised entropy coding and the chroma subsampling forced either way.
Bytes encode_jpeg(const Image& image, int quality, Chroma subsampling);
// JPEG at `quality` with optimised entropy coding and libvips' own choice of subsampling.
Bytes encode_jpeg_default_chroma(const Image& image, int quality);

// PNG made as small as possible: libpng's adaptive row filters and zlib level 9, in bands on up to
// kMaxPngThreads threads (png_encode.h), 16-bit where the pixels are RGB16 or GREY16, 8-bit
// otherwise. A palette image keeps its palette (at most 256 colours, reproduced exactly, rows
// unfiltered; libvips' writer). `cancelled`, polled while the bands are encoded (not for a palette),
// stops it with CancelledError.
Bytes encode_png(const Image& image, const std::function<bool()>& cancelled = {});
// The same PNG in the image's own bands (a palette image is written expanded).
Bytes encode_png_expanded(const Image& image, const std::function<bool()>& cancelled = {});

Bytes encode_bmp(const Image& image);
// GIF with libvips' palette optimisation.
Bytes encode_gif(const Image& image);
// libvips' encoder for the extension `ext` (with its dot). Throws std::runtime_error for the empty
// extension or an option list in it, and libvips' error for an extension it does not know.
Bytes encode_by_suffix(const Image& image, std::string_view ext);

// The output format's own encoding: PNG (quality and subsampling unused; `cancelled` as for
// encode_png), or JPEG at `quality` and `subsampling`.
Bytes encode_output(const Image& image, OutputFormat output_format, int quality, Chroma subsampling,
                    const std::function<bool()>& cancelled = {});

// One output encoding kept with what it was made from, so that the comparison and the save of a
// result write these bytes instead of encoding the same image again.
struct EncodedOutput {
  ImagePtr image;
  OutputFormat format = OutputFormat::Jpeg;
  int quality = 0;                             // JPEG only
  Chroma subsampling = Chroma::Subsampled420;  // JPEG only
  std::shared_ptr<const Bytes> bytes;

  // True when `bytes` are exactly what encode_output(image, output_format, quality, subsampling)
  // makes: the very same image object, the same format and, for JPEG, the same quality and chroma.
  bool is_encoding_of(const Image& other, OutputFormat output_format, int q, Chroma chroma) const;
};

}  // namespace kavro
