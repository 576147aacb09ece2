#pragma once
// The PNG writer of every non-palette PNG the program makes: libpng's adaptive row filters and
// zlib at level 9, in horizontal bands on several threads that together make one zlib stream.
//
// Filters. Every row gets the filter libpng's adaptive heuristic gives it (png_set_filter with
// PNG_ALL_FILTERS): of None, Sub, Up, Average and Paeth the one whose filtered bytes, each read as
// a signed byte, have the least sum of absolute values; a tie goes to the earlier filter in that
// order. The first row is filtered against a row of zeros, as libpng does it.
//
// Bands. The rows are cut into horizontal bands, each filtered and deflated by one thread of the
// call's own pool (joined before it returns). A band's deflate stream continues the previous
// band's: its preset dictionary (deflateSetDictionary) is the last 32 KiB of the filtered bytes
// before its first row, which the band filters again itself, so no band waits for another. Every
// band but the last ends with a full flush (byte-aligned, an empty stored block) and the last one
// finishes the stream; the bands' raw deflate data joined after the zlib header is one valid zlib
// stream, whose Adler-32 is the bands' own combined with adler32_combine. zlib's settings are
// libpng's for filtered rows: level 9, 32 KiB window, memLevel 8, Z_FILTERED. (The default
// strategy made the bench's photograph 6 % and its screenshot 2 % smaller, but a smooth gradient
// with fine noise 12 % larger than libpng's: Z_FILTERED stays with libpng on every picture.)
//
// File. Signature, IHDR, pHYs (from the resolution, as libvips writes it), the IDAT chunks (at most
// kPngIdatChunk bytes each, never spanning two bands) and IEND: the chunks libvips' own PNG writer
// makes with its metadata stripped.
//
// Memory. Beyond the pixels: the compressed bytes (in page-mapped blocks, each freed as it is copied
// into the file's bytes), and per thread zlib's state and a few rows.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace kavro {

// IDAT payload bytes at most per chunk.
constexpr std::size_t kPngIdatChunk = 256 * 1024;
// Threads one encode uses at most.
constexpr int kMaxPngThreads = 8;

// Pixels in memory: `channels` samples a pixel (1 grey, 2 grey+alpha, 3 RGB, 4 RGBA), each one byte
// (depth 8) or one host-order unsigned 16-bit value (depth 16); rows `stride` bytes apart.
struct PngRaster {
  const unsigned char* data = nullptr;
  int width = 0;
  int height = 0;
  int channels = 3;
  int depth = 8;
  std::size_t stride = 0;
  // Pixels per millimetre, written as pHYs in pixels per metre.
  double xres = 1.0;
  double yres = 1.0;
};

struct PngEncodeOptions {
  // Threads at most; 0 is min(kMaxPngThreads, the hardware's threads).
  int threads = 0;
  // Bands to cut the rows into; 0 chooses: one per 256 KiB of filtered rows, at most three per
  // thread. Never more than the rows.
  int bands = 0;
  // Polled on the calling thread while the bands are encoded; when it turns true the workers stop
  // and CancelledError is thrown.
  std::function<bool()> cancelled;
};

// The PNG file of `raster`. Throws std::invalid_argument for pixels it cannot take, std::bad_alloc
// when out of memory, CancelledError when stopped.
std::vector<unsigned char> encode_png_raster(const PngRaster& raster, const PngEncodeOptions& options = {});

// The filter libpng's adaptive heuristic chooses for a row of `row_bytes` bytes (`prev` the row
// above, all zeros for the first row; `bpp` bytes a pixel, at least 1), with the filtered bytes
// written to `out` (row_bytes of them). Returns the PNG filter type, 0 to 4.
int png_adaptive_filter(const unsigned char* row, const unsigned char* prev, std::size_t row_bytes,
                        std::size_t bpp, unsigned char* out);

// Tests: from now on the encoder's own allocations (zlib's state, the compressed blocks) may take
// `bytes` in all before they fail with std::bad_alloc; nullopt removes the limit.
void set_png_allocation_budget_for_tests(std::optional<std::size_t> bytes);

}  // namespace kavro
