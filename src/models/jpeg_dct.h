#pragma once
// The half of a JPEG encoding that does not depend on the quality: colour conversion, chroma
// downsampling, edge padding and the forward DCT, done once for an image exactly as libjpeg's
// encoder does them (its accurate integer DCT), so that measuring a quality only quantises and
// entropy-codes (jpeg_measure.h).
//
// Exactness. libjpeg-turbo's SIMD and C paths give bit-identical results for the accurate integer
// DCT, and those results are what is computed here: the fixed-point YCbCr conversion (16 fraction
// bits), the 2x2 box downsampling with its alternating 1/2 rounding bias, the right and bottom edges
// filled the way the encoder's preprocessor fills them, the LL&M DCT with 13-bit constants and two
// guard bits after the row pass, and quantisation as round half away from zero by eight times the
// table entry. The tests hold the coefficients against those libjpeg writes, block for block.
//
// Memory: two bytes a coefficient, so the raw coefficients of a 4:2:0 colour picture take as much
// as its 8-bit RGB pixels, those of a 4:4:4 or grey picture twice as much.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "models/choices.h"

namespace kavro {

// 8-bit pixels in memory: one band (grey) or three (RGB), rows `stride` bytes apart.
struct JpegPixels {
  const unsigned char* data = nullptr;
  int width = 0;
  int height = 0;
  int bands = 3;
  std::size_t stride = 0;
};

// Leaves new elements uninitialised: the DCT writes every coefficient, from its own threads, so
// nothing is cleared beforehand on one.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <typename U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// One component's DCT blocks: `blocks_wide` x `blocks_high` (libjpeg's width and height in blocks,
// without the dummy blocks that round a row of MCUs up), each 64 coefficients in natural order,
// scaled by 8 as libjpeg's DCT leaves them.
struct JpegDctPlane {
  int blocks_wide = 0;
  int blocks_high = 0;
  int h_samp = 1;  // sampling factors in the frame header
  int v_samp = 1;
  std::vector<std::int16_t, UninitialisedAllocator<std::int16_t>> coefficients;
  const std::int16_t* block(int row, int column) const {
    return coefficients.data() + (static_cast<std::size_t>(row) * static_cast<std::size_t>(blocks_wide) +
                                  static_cast<std::size_t>(column)) *
                                     64;
  }
};

struct JpegDct {
  int width = 0;
  int height = 0;
  int bands = 0;
  Chroma subsampling = Chroma::Subsampled420;
  std::vector<JpegDctPlane> planes;  // Y (or grey), then Cb and Cr
  std::size_t bytes() const;
};

// The bytes JpegDct holds for a picture.
std::size_t jpeg_dct_bytes(int width, int height, int bands, Chroma subsampling);

// The DCT of `pixels` as libjpeg computes it for `subsampling` (ignored for grey), on up to
// `threads` threads (all joined before it returns); nothing once `stop` turns true. Throws
// std::invalid_argument for pixels it cannot take and std::bad_alloc when out of memory.
std::optional<JpegDct> forward_dct(const JpegPixels& pixels, Chroma subsampling, int threads = 1,
                                   const std::atomic<bool>* stop = nullptr);

// Quantisation by one table: `divisors` are eight times libjpeg's table entries (natural order).
class JpegQuantizer {
 public:
  JpegQuantizer() = default;
  explicit JpegQuantizer(const std::uint16_t (&quantval)[64]);
  // `out` = `raw` divided by the divisor, rounded half away from zero. Returns the mask of the
  // non-zero results (bit k for coefficient k).
  std::uint64_t quantize(const std::int16_t* raw, std::int16_t* out) const;

 private:
  float inverse_[64] = {};
  std::int32_t half_[64] = {};
};

}  // namespace kavro
