#pragma once
// The byte length of a JPEG encoding, computed by libjpeg straight into a counting sink.
//
// The settings are those of KAVROProcessor::encode_jpeg (the library's standard tables scaled by
// the quality, baseline, optimised entropy coding, no JFIF or other markers, 2x2 luma sampling for
// 4:2:0 or none for 4:4:4), so the length equals the size of that encoding; the tests hold the two
// side by side. Unlike a libvips save it keeps no output, starts no pipeline threads and can be
// stopped between rows, which is what the parallel quality search needs.
#include <atomic>
#include <cstddef>
#include <optional>

namespace kavro {

// 8-bit pixels in memory: one band (grey) or three (RGB), rows `stride` bytes apart.
struct JpegPixels {
  const unsigned char* data = nullptr;
  int width = 0;
  int height = 0;
  int bands = 3;
  std::size_t stride = 0;
};

// The length in bytes at `quality` (1..100) and `subsampling` (0 = 4:4:4, otherwise 4:2:0), or
// nothing when `stop` became true before the encoding finished. Throws std::runtime_error with
// libjpeg's message when the library fails.
std::optional<std::size_t> jpeg_encoded_length(const JpegPixels& pixels, int quality, int subsampling,
                                               const std::atomic<bool>* stop = nullptr);

// Memory that one such encoding holds while it runs: optimised coding keeps the quantised
// coefficients of the whole image (2 bytes a sample after subsampling: 3 bytes a pixel at 4:2:0,
// 6 at 4:4:4, 2 for grey) between its statistics pass and its output pass.
std::size_t jpeg_encoding_memory(int width, int height, int bands, int subsampling);

}  // namespace kavro
