#pragma once
// The byte length of a JPEG encoding, computed by libjpeg straight into a counting sink.
//
// The settings are those of encode_jpeg in image_encoding.h (the library's standard tables scaled by
// the quality, baseline, optimised entropy coding, no JFIF or other markers, 2x2 luma sampling for
// 4:2:0 or none for 4:4:4), so the length equals the size of that encoding; the tests hold the two
// side by side. Unlike a libvips save it keeps no output, starts no pipeline threads and can be
// stopped between rows, which is what the parallel quality search needs.
//
// Memory. Optimised coding needs the quantised coefficients of the whole image twice: once to
// choose the coding tables, once to write. libjpeg keeps them raw (128 bytes a block, 2 bytes a
// sample); here they are kept packed instead (a 64-bit mask of the non-zero coefficients of each
// block and the non-zero values as short varints), which for photographs at everyday qualities is
// 5 to 15 times smaller. The packed size never falls as the quality rises (a coarser quantiser
// only ever shrinks a coefficient), so the memory held at one quality bounds every lower one.
#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "models/choices.h"
#include "models/jpeg_dct.h"

namespace kavro {

// The length in bytes at `quality` (1..100) and `subsampling`, or
// nothing when `stop` became true before the encoding finished. Throws std::runtime_error with
// libjpeg's message when the library fails. `memory_held` is told, several times during the first
// pass and once when all coefficients are packed, the most memory the encoding can hold from then
// until it returns; each figure is at most the one before.
//
// With `kept`, the encoding's bytes are also kept there, as long as they come to at most
// `keep_at_most` bytes; a longer encoding, a stopped or a failed one leaves `kept` empty. The bytes
// are those of encode_jpeg at the same quality and subsampling.
std::optional<std::size_t> jpeg_encoded_length(const JpegPixels& pixels, int quality, Chroma subsampling,
                                               const std::atomic<bool>* stop = nullptr,
                                               const std::function<void(std::size_t)>& memory_held = {},
                                               std::vector<unsigned char>* kept = nullptr,
                                               std::size_t keep_at_most = 0);

// The same from the image's DCT (jpeg_dct.h): only the quantisation and the entropy coding are
// done, and the length and kept bytes are those of the encoding of the pixels the DCT was made from,
// at its subsampling. Nothing is stored per block: each of libjpeg's two passes quantises one row
// of blocks at a time afresh, so the memory held is jpeg_dct_encoding_memory (and the kept bytes).
// Both passes are watched, so a stop ends the encoding within a row of MCUs.
std::optional<std::size_t> jpeg_encoded_length(const JpegDct& dct, int quality,
                                               const std::atomic<bool>* stop = nullptr,
                                               const std::function<void(std::size_t)>& memory_held = {},
                                               std::vector<unsigned char>* kept = nullptr,
                                               std::size_t keep_at_most = 0);

// The most memory one such encoding can hold: every block packed at its largest (a full mask and
// 64 two-byte values, 136 bytes) plus libjpeg's row buffers.
std::size_t jpeg_encoding_memory(int width, int height, int bands, Chroma subsampling);
std::size_t jpeg_dct_encoding_memory(int width, int bands, Chroma subsampling);

}  // namespace kavro
