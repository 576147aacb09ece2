#include "models/jpeg_dct.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kavro {

namespace {

// ---- Colour conversion: RGB to YCbCr with 16 fraction bits, as the JPEG encoder does -----------

// libjpeg's own FIX() rounding, so that the constants match its encoder's bit for bit.
// NOLINTNEXTLINE(bugprone-incorrect-roundings): deliberate, as libjpeg rounds (x is never negative)
constexpr std::int32_t fix16(double x) { return static_cast<std::int32_t>(x * 65536.0 + 0.5); }
constexpr std::int32_t kHalf16 = 1 << 15;
constexpr std::int32_t kChromaOffset = 128 << 16;

inline unsigned char luma(int r, int g, int b) {
  return static_cast<unsigned char>(
      (fix16(0.29900) * r + fix16(0.58700) * g + fix16(0.11400) * b + kHalf16) >> 16);
}
inline unsigned char blue_difference(int r, int g, int b) {
  return static_cast<unsigned char>(
      (-fix16(0.16874) * r - fix16(0.33126) * g + fix16(0.5) * b + kChromaOffset + kHalf16 - 1) >> 16);
}
inline unsigned char red_difference(int r, int g, int b) {
  return static_cast<unsigned char>(
      (fix16(0.5) * r - fix16(0.41869) * g - fix16(0.08131) * b + kChromaOffset + kHalf16 - 1) >> 16);
}

// ---- The accurate integer DCT (Loeffler, Ligtenberg and Moschytz), 13-bit constants ------------

constexpr int kConstBits = 13;
constexpr int kPass1Bits = 2;
// NOLINTNEXTLINE(bugprone-incorrect-roundings): libjpeg's own FIX(), as above
constexpr std::int32_t fix13(double x) { return static_cast<std::int32_t>(x * 8192.0 + 0.5); }
constexpr std::int32_t k0_298631336 = fix13(0.298631336);
constexpr std::int32_t k0_390180644 = fix13(0.390180644);
constexpr std::int32_t k0_541196100 = fix13(0.541196100);
constexpr std::int32_t k0_765366865 = fix13(0.765366865);
constexpr std::int32_t k0_899976223 = fix13(0.899976223);
constexpr std::int32_t k1_175875602 = fix13(1.175875602);
constexpr std::int32_t k1_501321110 = fix13(1.501321110);
constexpr std::int32_t k1_847759065 = fix13(1.847759065);
constexpr std::int32_t k1_961570560 = fix13(1.961570560);
constexpr std::int32_t k2_053119869 = fix13(2.053119869);
constexpr std::int32_t k2_562915447 = fix13(2.562915447);
constexpr std::int32_t k3_072711026 = fix13(3.072711026);

template <typename T>
inline T descale(T x, int n) {
  return (x + (std::int32_t{1} << (n - 1))) >> n;
}

// One 8-point pass over d[0], d[step], ... d[7*step]. The row pass keeps two guard bits, the column
// pass removes them.
// `T` is a 32-bit integer or a vector of them (then each lane is a separate 8-point transform).
template <bool kRows, typename T>
inline void dct_pass(T* d, int step) {
  const T tmp0 = d[0] + d[7 * step];
  const T tmp7 = d[0] - d[7 * step];
  const T tmp1 = d[step] + d[6 * step];
  const T tmp6 = d[step] - d[6 * step];
  const T tmp2 = d[2 * step] + d[5 * step];
  const T tmp5 = d[2 * step] - d[5 * step];
  const T tmp3 = d[3 * step] + d[4 * step];
  const T tmp4 = d[3 * step] - d[4 * step];

  const T tmp10 = tmp0 + tmp3;
  const T tmp13 = tmp0 - tmp3;
  const T tmp11 = tmp1 + tmp2;
  const T tmp12 = tmp1 - tmp2;
  constexpr int odd_shift = kRows ? kConstBits - kPass1Bits : kConstBits + kPass1Bits;
  if constexpr (kRows) {
    d[0] = (tmp10 + tmp11) * (1 << kPass1Bits);
    d[4 * step] = (tmp10 - tmp11) * (1 << kPass1Bits);
  } else {
    d[0] = descale(tmp10 + tmp11, kPass1Bits);
    d[4 * step] = descale(tmp10 - tmp11, kPass1Bits);
  }
  const T e = (tmp12 + tmp13) * k0_541196100;
  d[2 * step] = descale(e + tmp13 * k0_765366865, odd_shift);
  d[6 * step] = descale(e - tmp12 * k1_847759065, odd_shift);

  const T z1 = tmp4 + tmp7;
  const T z2 = tmp5 + tmp6;
  T z3 = tmp4 + tmp6;
  T z4 = tmp5 + tmp7;
  const T z5 = (z3 + z4) * k1_175875602;
  const T t4 = tmp4 * k0_298631336;
  const T t5 = tmp5 * k2_053119869;
  const T t6 = tmp6 * k3_072711026;
  const T t7 = tmp7 * k1_501321110;
  const T m1 = -z1 * k0_899976223;
  const T m2 = -z2 * k2_562915447;
  z3 = -z3 * k1_961570560 + z5;
  z4 = -z4 * k0_390180644 + z5;
  d[7 * step] = descale(t4 + m1 + z3, odd_shift);
  d[5 * step] = descale(t5 + m2 + z4, odd_shift);
  d[3 * step] = descale(t6 + m2 + z3, odd_shift);
  d[step] = descale(t7 + m1 + z4, odd_shift);
}

// `rows[0..7]` point at the block's sample rows, starting at its first column.
#if defined(__SSE2__)
using Lanes = std::int32_t __attribute__((vector_size(16)));

// m[r][h] holds row r, columns 4h..4h+3; t gets the transpose in the same layout.
inline void transpose8(const __m128i (&m)[8][2], __m128i (&t)[8][2]) {
  for (int bh = 0; bh < 2; ++bh)
    for (int bw = 0; bw < 2; ++bw) {
      const __m128i a = m[4 * bh][bw], b = m[4 * bh + 1][bw], c = m[4 * bh + 2][bw], d = m[4 * bh + 3][bw];
      const __m128i ab_lo = _mm_unpacklo_epi32(a, b), ab_hi = _mm_unpackhi_epi32(a, b);
      const __m128i cd_lo = _mm_unpacklo_epi32(c, d), cd_hi = _mm_unpackhi_epi32(c, d);
      t[4 * bw][bh] = _mm_unpacklo_epi64(ab_lo, cd_lo);
      t[4 * bw + 1][bh] = _mm_unpackhi_epi64(ab_lo, cd_lo);
      t[4 * bw + 2][bh] = _mm_unpacklo_epi64(ab_hi, cd_hi);
      t[4 * bw + 3][bh] = _mm_unpackhi_epi64(ab_hi, cd_hi);
    }
}

// Eight rows at once, four lanes a vector: load, transpose, row pass, transpose, column pass.
void dct_block(const unsigned char* const* rows, std::int16_t* out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i centre = _mm_set1_epi32(128);
  __m128i m[8][2], t[8][2];
  for (int y = 0; y < 8; ++y) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[y]));
    const __m128i words = _mm_unpacklo_epi8(bytes, zero);
    m[y][0] = _mm_sub_epi32(_mm_unpacklo_epi16(words, zero), centre);
    m[y][1] = _mm_sub_epi32(_mm_unpackhi_epi16(words, zero), centre);
  }
  transpose8(m, t);  // t[k][h]: column k of rows 4h..4h+3
  for (int h = 0; h < 2; ++h) {
    Lanes v[8];
    for (int k = 0; k < 8; ++k) v[k] = reinterpret_cast<Lanes>(t[k][h]);
    dct_pass<true>(v, 1);
    for (int k = 0; k < 8; ++k) t[k][h] = reinterpret_cast<__m128i>(v[k]);
  }
  transpose8(t, m);  // m[y][j]: row y's coefficients 4j..4j+3
  for (int j = 0; j < 2; ++j) {
    Lanes v[8];
    for (int y = 0; y < 8; ++y) v[y] = reinterpret_cast<Lanes>(m[y][j]);
    dct_pass<false>(v, 1);
    for (int y = 0; y < 8; ++y) m[y][j] = reinterpret_cast<__m128i>(v[y]);
  }
  for (int y = 0; y < 8; ++y)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * y), _mm_packs_epi32(m[y][0], m[y][1]));
}
#else
void dct_block(const unsigned char* const* rows, std::int16_t* out) {
  std::int32_t w[64];
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) w[y * 8 + x] = static_cast<std::int32_t>(rows[y][x]) - 128;
  for (int y = 0; y < 8; ++y) dct_pass<true>(w + y * 8, 1);
  for (int x = 0; x < 8; ++x) dct_pass<false>(w + x, 8);
  for (int k = 0; k < 64; ++k) out[k] = static_cast<std::int16_t>(w[k]);
}
#endif

// ---- Layout ------------------------------------------------------------------------------------

struct Layout {
  int components = 1;
  int max_h = 1;
  int max_v = 1;
  int h[3] = {1, 1, 1};
  int v[3] = {1, 1, 1};
  int blocks_wide[3] = {0, 0, 0};
  int blocks_high[3] = {0, 0, 0};
  int imcu_rows = 0;
};

int ceil_div(long long a, long long b) { return static_cast<int>((a + b - 1) / b); }

Layout layout_of(int width, int height, int bands, Chroma subsampling) {
  Layout l;
  l.components = bands == 1 ? 1 : 3;
  if (bands == 3 && subsampling != Chroma::Full444) {
    l.h[0] = l.v[0] = 2;
    l.max_h = l.max_v = 2;
  }
  for (int c = 0; c < l.components; ++c) {
    l.blocks_wide[c] = ceil_div(static_cast<long long>(width) * l.h[c], l.max_h * 8);
    l.blocks_high[c] = ceil_div(static_cast<long long>(height) * l.v[c], l.max_v * 8);
  }
  l.imcu_rows = ceil_div(height, l.max_v * 8);
  return l;
}

// One thread's rows: a band of converted full-resolution samples, edges already filled, and the
// downsampled chroma rows.
struct Scratch {
  int padded = 0;  // samples a row
  std::vector<unsigned char> full[3];
  std::vector<unsigned char> half[2];
};

void convert_rows(const JpegPixels& px, const Layout& l, int first_row, int rows, Scratch& s) {
  for (int k = 0; k < rows; ++k) {
    const int y = std::min(first_row + k, px.height - 1);
    const unsigned char* src = px.data + px.stride * static_cast<std::size_t>(y);
    unsigned char* out[3];
    for (int c = 0; c < l.components; ++c) out[c] = s.full[c].data() + static_cast<std::size_t>(k) * s.padded;
    if (l.components == 1) {
      std::memcpy(out[0], src, static_cast<std::size_t>(px.width));
    } else {
      for (int x = 0; x < px.width; ++x) {
        const int r = src[3 * x], g = src[3 * x + 1], b = src[3 * x + 2];
        out[0][x] = luma(r, g, b);
        out[1][x] = blue_difference(r, g, b);
        out[2][x] = red_difference(r, g, b);
      }
    }
    for (int c = 0; c < l.components; ++c)
      std::fill(out[c] + px.width, out[c] + s.padded, out[c][px.width - 1]);
  }
}

void dct_plane_row(const unsigned char* samples, int row_stride, JpegDctPlane& plane, int block_row) {
  const unsigned char* rows[8];
  for (int y = 0; y < 8; ++y) rows[y] = samples + static_cast<std::size_t>(y) * row_stride;
  std::int16_t* out =
      plane.coefficients.data() + static_cast<std::size_t>(block_row) * plane.blocks_wide * 64;
  for (int bx = 0; bx < plane.blocks_wide; ++bx) {
    const unsigned char* block_rows[8];
    for (int y = 0; y < 8; ++y) block_rows[y] = rows[y] + bx * 8;
    dct_block(block_rows, out + static_cast<std::size_t>(bx) * 64);
  }
}

void imcu_row(const JpegPixels& px, const Layout& l, JpegDct& dct, int r, Scratch& s) {
  const int band = l.max_v * 8;
  convert_rows(px, l, r * band, band, s);
  if (l.max_v == 1) {
    for (int c = 0; c < l.components; ++c) dct_plane_row(s.full[c].data(), s.padded, dct.planes[c], r);
    return;
  }
  // 4:2:0. Luma: two block rows, the second only where the image has one.
  for (int by = 0; by < 2; ++by) {
    const int block_row = 2 * r + by;
    if (block_row < l.blocks_high[0])
      dct_plane_row(s.full[0].data() + static_cast<std::size_t>(by) * 8 * s.padded, s.padded, dct.planes[0],
                    block_row);
  }
  // Chroma: 2x2 means with the bias alternating 1, 2 along the row. An odd last pixel row pairs
  // with itself; below the picture's last chroma row that row repeats.
  const int last_chroma_row = ceil_div(px.height, 2) - 1;
  const int width = l.blocks_wide[1] * 8;
  for (int j = 0; j < 8; ++j) {
    const int global = 8 * r + j;
    for (int c = 1; c < 3; ++c) {
      unsigned char* out = s.half[c - 1].data() + static_cast<std::size_t>(j) * width;
      if (global > last_chroma_row) {
        std::memcpy(out, s.half[c - 1].data() + static_cast<std::size_t>(last_chroma_row - 8 * r) * width,
                    static_cast<std::size_t>(width));
        continue;
      }
      const unsigned char* a = s.full[c].data() + static_cast<std::size_t>(2 * j) * s.padded;
      const unsigned char* b = a + s.padded;
      for (int x = 0; x < width; ++x) {
        const int bias = 1 + (x & 1);
        out[x] = static_cast<unsigned char>((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + bias) >> 2);
      }
    }
  }
  for (int c = 1; c < 3; ++c) dct_plane_row(s.half[c - 1].data(), width, dct.planes[c], r);
}

}  // namespace

std::size_t JpegDct::bytes() const {
  std::size_t n = 0;
  for (const JpegDctPlane& p : planes) n += p.coefficients.size() * sizeof(std::int16_t);
  return n;
}

std::size_t jpeg_dct_bytes(int width, int height, int bands, Chroma subsampling) {
  const Layout l = layout_of(width, height, bands, subsampling);
  std::size_t blocks = 0;
  for (int c = 0; c < l.components; ++c)
    blocks += static_cast<std::size_t>(l.blocks_wide[c]) * static_cast<std::size_t>(l.blocks_high[c]);
  return blocks * 64 * sizeof(std::int16_t);
}

std::optional<JpegDct> forward_dct(const JpegPixels& px, Chroma subsampling, int threads,
                                   const std::atomic<bool>* stop) {
  if (px.bands != 1 && px.bands != 3) throw std::invalid_argument("JPEG needs 1 or 3 bands");
  if (px.width <= 0 || px.height <= 0 || !px.data) throw std::invalid_argument("no pixels to encode");
  const Layout l = layout_of(px.width, px.height, px.bands, subsampling);
  JpegDct dct;
  dct.width = px.width;
  dct.height = px.height;
  dct.bands = px.bands;
  dct.subsampling = px.bands == 1 ? Chroma::Full444 : subsampling;
  dct.planes.resize(static_cast<std::size_t>(l.components));
  for (int c = 0; c < l.components; ++c) {
    JpegDctPlane& p = dct.planes[static_cast<std::size_t>(c)];
    p.blocks_wide = l.blocks_wide[c];
    p.blocks_high = l.blocks_high[c];
    p.h_samp = l.h[c];
    p.v_samp = l.v[c];
    p.coefficients.resize(static_cast<std::size_t>(p.blocks_wide) * static_cast<std::size_t>(p.blocks_high) *
                          64);
  }

  std::atomic<int> next_row{0};
  std::atomic<bool> failed{false};
  auto work = [&]() noexcept {
    try {
      Scratch s;
      // At 4:2:0 the chroma's input columns (two a chroma sample) cover the luma's.
      s.padded = l.max_h == 2 ? l.blocks_wide[1] * 16 : l.blocks_wide[0] * 8;
      const std::size_t band = static_cast<std::size_t>(l.max_v) * 8;
      for (int c = 0; c < l.components; ++c) s.full[c].resize(band * static_cast<std::size_t>(s.padded));
      if (l.max_h == 2)
        for (auto& h : s.half) h.resize(8 * static_cast<std::size_t>(l.blocks_wide[1]) * 8);
      for (int r; (r = next_row.fetch_add(1)) < l.imcu_rows;) {
        if ((stop && stop->load(std::memory_order_relaxed)) || failed.load(std::memory_order_relaxed)) return;
        imcu_row(px, l, dct, r, s);
      }
    } catch (...) {
      failed = true;
    }
  };
  const int helpers = std::clamp(std::min(threads, l.imcu_rows / 4), 1, 64) - 1;
  {
    std::vector<std::jthread> pool;
    pool.reserve(static_cast<std::size_t>(helpers));
    for (int i = 0; i < helpers; ++i) pool.emplace_back(work);
    work();
  }
  if (failed) throw std::bad_alloc();
  if (stop && stop->load()) return std::nullopt;
  return dct;
}

JpegQuantizer::JpegQuantizer(const std::uint16_t (&quantval)[64]) {
  for (int k = 0; k < 64; ++k) {
    const std::int32_t divisor = static_cast<std::int32_t>(quantval[k]) * 8;
    // A hair above 1/d, so that a whole quotient never lands below its integer.
    inverse_[k] = static_cast<float>(1.0 / divisor * (1.0 + 1.0 / (1 << 20)));
    half_[k] = divisor / 2;
  }
}

std::uint64_t JpegQuantizer::quantize(const std::int16_t* raw, std::int16_t* out) const {
  // (|x| + d/2) / d in single precision, exact here: the numerator n is below 2^15 and the divisor
  // d from 8 to 2040. The product is n/d times a factor in (1, 1 + 1.1e-6), so a whole quotient
  // stays whole, and one that is not whole (at least 1/d below the next integer) moves by less
  // than (n/d + 1) * 1.1e-6, far less than 1/d. The tests try every numerator with every divisor.
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  std::uint64_t zeros = 0;
  for (int k = 0; k < 64; k += 8) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + k));
    const __m128i sign = _mm_srai_epi16(x, 15);
    const __m128i a = _mm_sub_epi16(_mm_xor_si128(x, sign), sign);
    const __m128i lo = _mm_add_epi32(_mm_unpacklo_epi16(a, zero),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(half_ + k)));
    const __m128i hi = _mm_add_epi32(_mm_unpackhi_epi16(a, zero),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(half_ + k + 4)));
    const __m128i qlo = _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(lo), _mm_loadu_ps(inverse_ + k)));
    const __m128i qhi = _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(hi), _mm_loadu_ps(inverse_ + k + 4)));
    const __m128i q = _mm_packs_epi32(qlo, qhi);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_sub_epi16(_mm_xor_si128(q, sign), sign));
    const int z = _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(q, zero), zero)) & 0xFF;
    zeros |= static_cast<std::uint64_t>(z) << k;
  }
  return ~zeros;
#else
  std::uint64_t mask = 0;
  for (int k = 0; k < 64; ++k) {
    const std::int32_t v = raw[k];
    const std::int32_t a = v < 0 ? -v : v;
    const auto q = static_cast<std::int32_t>(static_cast<float>(a + half_[k]) * inverse_[k]);
    out[k] = static_cast<std::int16_t>(v < 0 ? -q : q);
    mask |= static_cast<std::uint64_t>(q != 0) << k;
  }
  return mask;
#endif
}

}  // namespace kavro
