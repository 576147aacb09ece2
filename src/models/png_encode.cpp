/*
 * Encodes a raster as PNG file bytes by filtering and deflating horizontal bands of rows on a
 * small thread pool, then joining the results in band order. encode_png_raster checks the input,
 * picks the band count and starts workers, which draw band numbers from one atomic counter and run
 * Encoder::encode_band on them. Each band writes only to its own BandResult, so workers share just
 * the counter, the stop flag and the mutex-guarded running count and first error. The pool must be
 * joined before the results are read: the checksums are then combined, the zlib trailer is added
 * to the last block or to a chunk of its own, and FileWriter copies the blocks out, freeing each
 * one as it goes.
 */
#include "models/png_encode.h"

#include <sys/mman.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <utility>

#include "models/kavro_errors.h"

namespace kavro {

namespace {

// The deflate window, and so the most a band's preset dictionary can use.
constexpr std::size_t kWindow = 32768;
// Filtered bytes handed to deflate at once.
constexpr std::size_t kBatchBytes = 128 * 1024;
// A band is worth its thread (and its flush) from this many filtered bytes on.
constexpr std::size_t kMinBandBytes = 256 * 1024;
// Bands a thread takes on average when the picture is large enough: uneven pictures (a screenshot's
// flat areas beside its text) keep every thread busy to the end.
constexpr int kBandsPerThread = 3;
// How often the calling thread polls the cancel check while the bands are encoded.
constexpr auto kCancelPoll = std::chrono::milliseconds(5);

// ---- The tests' allocation budget ----------------------------------------------------------

std::atomic<bool> g_limited{false};
// May go negative. Nothing is credited back when memory is freed, so this counts bytes ever
// requested, not bytes in use.
std::atomic<long long> g_left{0};

// fetch_sub returns the value before the subtraction, hence the second subtraction: with 100 left,
// a request for 60 leaves 40 and passes, and the next 60 leaves -20 and fails. A refused request
// is charged as well.
bool take_budget(std::size_t bytes) {
  if (!g_limited.load(std::memory_order_relaxed)) return true;
  return g_left.fetch_sub(static_cast<long long>(bytes)) - static_cast<long long>(bytes) >= 0;
}

// Z_NULL makes deflateInit2 report Z_MEM_ERROR, which Deflater turns into std::bad_alloc. One
// factor is widened first so that the product is not computed in 32 bits.
voidpf z_alloc(voidpf, uInt items, uInt size) {
  const std::size_t n = static_cast<std::size_t>(items) * size;
  if (!take_budget(n)) return Z_NULL;
  return std::malloc(n);
}

void z_free(voidpf, voidpf p) { std::free(p); }

// ---- Compressed bytes ----------------------------------------------------------------------

// One IDAT chunk's payload: at most kPngIdatChunk bytes in pages of its own, so that it goes back
// to the system the moment it has been copied into the file.
class Block {
 public:
  // The full chunk size is charged and mapped whatever the block ends up holding, but the system
  // supplies anonymous pages only as they are first written.
  Block() {
    if (!take_budget(kPngIdatChunk)) throw std::bad_alloc();
    void* p = ::mmap(nullptr, kPngIdatChunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<unsigned char*>(p);
  }
  ~Block() { release(); }
  // The source is left with a null pointer, so exactly one Block unmaps the pages when the vector
  // holding them grows.
  Block(Block&& o) noexcept : data_(std::exchange(o.data_, nullptr)), len(o.len), crc(o.crc) {}
  Block& operator=(Block&& o) noexcept {
    if (this != &o) {
      release();
      data_ = std::exchange(o.data_, nullptr);
      len = o.len;
      crc = o.crc;
    }
    return *this;
  }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  unsigned char* data() const { return data_; }
  // May be called repeatedly: the file writing frees a block early and the destructor then finds
  // nothing to unmap. `len` and `crc` survive it.
  void release() {
    if (data_) ::munmap(data_, kPngIdatChunk);
    data_ = nullptr;
  }
  // The CRC of the chunk: its type and payload.
  void seal() {
    static const unsigned char type[4] = {'I', 'D', 'A', 'T'};
    // Runs once the payload is complete. A CRC-32 can be continued, which lets encode_png_raster
    // append the trailer later without reading the payload again.
    crc = crc32(crc32(0L, type, 4), data_, static_cast<uInt>(len));
  }

 private:
  unsigned char* data_ = nullptr;

 public:
  std::size_t len = 0;
  uLong crc = 0;
};

// Filled by one worker and read by the calling thread after the join. `raw` is kept because
// adler32_combine needs the length of the part it appends; 1 is Adler-32's starting value.
struct BandResult {
  std::vector<Block> blocks;
  uLong adler = 1;  // of the band's own filtered bytes
  std::size_t raw = 0;
};

// ---- Filtering -----------------------------------------------------------------------------

inline unsigned cost(unsigned char v) { return v < 128 ? v : 256u - v; }

// The usual predictor a + b - c is cancelled out of the distances. For a = 10, b = 20, c = 12 they
// are 8, 2 and 6, so b is returned. Ties prefer a, then b, as the PNG format demands, or decoders
// would rebuild other bytes.
inline unsigned char paeth(int a, int b, int c) {
  const int pa = std::abs(b - c);
  const int pb = std::abs(a - c);
  const int pc = std::abs(a + b - 2 * c);
  return static_cast<unsigned char>((pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c));
}

// `cost` reads a byte as signed and takes its magnitude: 1 and 255 both cost 1, and 128 costs the
// maximum of 128.
std::uint64_t sum_none(const unsigned char* x, std::size_t n) {
  std::uint64_t s = 0;
  for (std::size_t i = 0; i < n; ++i) s += cost(x[i]);
  return s;
}

// The first pixel has no left neighbour, which counts as zero, so its bytes are summed unchanged.
// `n` must be at least `bpp`.
std::uint64_t sum_sub(const unsigned char* x, std::size_t n, std::size_t bpp) {
  std::uint64_t s = 0;
  for (std::size_t i = 0; i < bpp; ++i) s += cost(x[i]);
  for (std::size_t i = bpp; i < n; ++i) s += cost(static_cast<unsigned char>(x[i] - x[i - bpp]));
  return s;
}

// The cast wraps differences modulo 256, as the filter itself does: 3 - 5 becomes 254, which costs
// 2.
std::uint64_t sum_up(const unsigned char* x, const unsigned char* p, std::size_t n) {
  std::uint64_t s = 0;
  for (std::size_t i = 0; i < n; ++i) s += cost(static_cast<unsigned char>(x[i] - p[i]));
  return s;
}

// The two neighbours are added as int, so the ninth bit survives: 200 and 100 average to 150. For
// the first pixel the left neighbour is zero, leaving half of the byte above.
std::uint64_t sum_avg(const unsigned char* x, const unsigned char* p, std::size_t n, std::size_t bpp) {
  std::uint64_t s = 0;
  for (std::size_t i = 0; i < bpp; ++i) s += cost(static_cast<unsigned char>(x[i] - (p[i] >> 1)));
  for (std::size_t i = bpp; i < n; ++i)
    s += cost(static_cast<unsigned char>(x[i] - ((x[i - bpp] + p[i]) >> 1)));
  return s;
}

// With left and upper-left both zero, the Paeth predictor is always the byte above, so the first
// pixel is handled like Up.
std::uint64_t sum_paeth(const unsigned char* x, const unsigned char* p, std::size_t n, std::size_t bpp) {
  std::uint64_t s = 0;
  for (std::size_t i = 0; i < bpp; ++i) s += cost(static_cast<unsigned char>(x[i] - p[i]));
  for (std::size_t i = bpp; i < n; ++i)
    s += cost(static_cast<unsigned char>(x[i] - paeth(x[i - bpp], p[i], p[i - bpp])));
  return s;
}

// `type` is the PNG filter number, with 4 (Paeth) as the default case. Predictions read the
// unfiltered bytes in `x`, so `out` must not overlap it. The formulas must match the sum
// functions, or the choice would rest on bytes that are not written.
void apply_filter(int type, const unsigned char* x, const unsigned char* p, std::size_t n, std::size_t bpp,
                  unsigned char* out) {
  const std::size_t lead = std::min(bpp, n);
  switch (type) {
    case 0: std::memcpy(out, x, n); break;
    case 1:
      std::memcpy(out, x, lead);
      for (std::size_t i = bpp; i < n; ++i) out[i] = static_cast<unsigned char>(x[i] - x[i - bpp]);
      break;
    case 2:
      for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(x[i] - p[i]);
      break;
    case 3:
      for (std::size_t i = 0; i < lead; ++i) out[i] = static_cast<unsigned char>(x[i] - (p[i] >> 1));
      for (std::size_t i = bpp; i < n; ++i)
        out[i] = static_cast<unsigned char>(x[i] - ((x[i - bpp] + p[i]) >> 1));
      break;
    default:
      for (std::size_t i = 0; i < lead; ++i) out[i] = static_cast<unsigned char>(x[i] - p[i]);
      for (std::size_t i = bpp; i < n; ++i)
        out[i] = static_cast<unsigned char>(x[i] - paeth(x[i - bpp], p[i], p[i - bpp]));
      break;
  }
}

// ---- One encode ----------------------------------------------------------------------------

class Encoder {
 public:
  // Keeps a reference to the raster, which must outlive the encoder. `bpp_` counts bytes, not
  // samples: four channels of 16 bits give 8.
  Encoder(const PngRaster& r, int bands)
      : r_(r),
        bpp_(static_cast<std::size_t>(r.channels) * static_cast<std::size_t>(r.depth / 8)),
        row_bytes_(static_cast<std::size_t>(r.width) * bpp_),
        bands_(bands) {}

  int bands() const { return bands_; }
  std::size_t row_bytes() const { return row_bytes_; }
  // Passing `bands_` gives the height, so band b always ends where b + 1 starts. Ten rows in three
  // bands start at 0, 3 and 6 and end at 10. The product is 64-bit because height times b can
  // exceed an int.
  int band_start(int b) const { return static_cast<int>(static_cast<std::int64_t>(r_.height) * b / bands_); }

  void encode_band(int b, BandResult& out, const std::atomic<bool>& stop) const;

 private:
  // Filters rows in order, each against the one above.
  class RowFilter {
   public:
    // Only 16-bit rows need conversion buffers; 8-bit rows are filtered straight from the raster.
    explicit RowFilter(const Encoder& e) : e_(e), zeros_(e.row_bytes_, 0) {
      if (e.r_.depth == 16) {
        cur_.resize(e.row_bytes_);
        prev_.resize(e.row_bytes_);
      }
    }
    // Writes row `y` filtered, its filter type first, to `out` (row_bytes + 1 bytes).
    void filter(int y, unsigned char* out) {
      // row() has to come before above(): at depth 16 it is row() that puts the converted previous
      // row into `prev_`.
      const unsigned char* x = row(y);
      const unsigned char* p = y > 0 ? above(y) : zeros_.data();
      out[0] = static_cast<unsigned char>(png_adaptive_filter(x, p, e_.row_bytes_, e_.bpp_, out + 1));
      last_ = y;
    }

   private:
    const unsigned char* source(int y) const {
      return e_.r_.data + static_cast<std::size_t>(y) * e_.r_.stride;
    }
    // PNG stores samples high byte first. Shifting the value gives that order on any host, 0x1234
    // becoming 0x12, 0x34, and memcpy allows unaligned rows.
    static void big_endian(const unsigned char* src, std::size_t n, unsigned char* dst) {
      for (std::size_t i = 0; i + 1 < n; i += 2) {
        std::uint16_t v;
        std::memcpy(&v, src + i, 2);
        dst[i] = static_cast<unsigned char>(v >> 8);
        dst[i + 1] = static_cast<unsigned char>(v & 0xFF);
      }
    }
    const unsigned char* row(int y) {
      if (e_.r_.depth == 8) return source(y);
      // Consecutive rows are converted once each. A band's first call may start at any row, and
      // then the row above has to be converted too.
      if (y == last_ + 1 && last_ >= 0) {
        std::swap(cur_, prev_);  // the row above is the one converted last
      } else if (y > 0) {
        big_endian(source(y - 1), e_.row_bytes_, prev_.data());
      }
      big_endian(source(y), e_.row_bytes_, cur_.data());
      return cur_.data();
    }
    const unsigned char* above(int y) const { return e_.r_.depth == 8 ? source(y - 1) : prev_.data(); }

    const Encoder& e_;
    std::vector<unsigned char> zeros_;
    std::vector<unsigned char> cur_, prev_;
    int last_ = -1;
  };

  // A raw deflate stream into IDAT-sized blocks.
  class Deflater {
   public:
    explicit Deflater(BandResult& out) : out_(out) {
      z_.zalloc = z_alloc;
      z_.zfree = z_free;
      z_.opaque = Z_NULL;
      // Negative window bits ask for raw deflate without zlib header or trailer, so the bands can
      // be joined; header and trailer are written by hand.
      const int rc = deflateInit2(&z_, 9, Z_DEFLATED, -15, 8, Z_FILTERED);
      if (rc == Z_MEM_ERROR) throw std::bad_alloc();
      if (rc != Z_OK) throw std::runtime_error("zlib: deflateInit2 failed");
    }
    ~Deflater() { deflateEnd(&z_); }
    // zlib's internal state points back at `z_`, so the object must stay where it was initialised.
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Set before the first feed. It adds nothing to the output: matches may refer to these bytes
    // because a decoder already has them from the preceding band.
    void dictionary(const unsigned char* d, std::size_t n) {
      if (deflateSetDictionary(&z_, d, static_cast<uInt>(n)) != Z_OK)
        throw std::runtime_error("zlib: deflateSetDictionary failed");
    }
    // Bytes ahead of the deflate data in the first block (the zlib header).
    void put(const unsigned char* d, std::size_t n) {
      // The bytes are not split across blocks, so they must fit into the current one; the sole
      // caller puts two bytes into an empty block.
      Block& b = space();
      std::memcpy(b.data() + b.len, d, n);
      b.len += n;
    }
    void feed(const unsigned char* in, std::size_t n, int flush) {
      z_.next_in = const_cast<unsigned char*>(in);
      z_.avail_in = static_cast<uInt>(n);
      for (;;) {
        // Fetched anew each round, because adding a block can move the Block objects and leave an
        // older reference dangling.
        Block& b = space();
        z_.next_out = b.data() + b.len;
        z_.avail_out = static_cast<uInt>(kPngIdatChunk - b.len);
        const int rc = deflate(&z_, flush);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
          throw std::runtime_error("zlib: deflate failed");
        b.len = kPngIdatChunk - z_.avail_out;
        // Free output space after a call means deflate has taken all the input and has nothing
        // pending. A full block means there may be more, so the loop continues in a new one.
        // Z_BUF_ERROR only says that no progress was possible and ends the loop normally.
        if (rc == Z_STREAM_END || rc == Z_BUF_ERROR || z_.avail_out != 0) break;
      }
    }
    // Seals the band's final block; the earlier ones were sealed by space() when they filled up.
    void close() {
      if (!out_.blocks.empty()) out_.blocks.back().seal();
    }

   private:
    Block& space() {
      if (out_.blocks.empty() || out_.blocks.back().len == kPngIdatChunk) {
        if (!out_.blocks.empty()) out_.blocks.back().seal();
        out_.blocks.emplace_back();
      }
      return out_.blocks.back();
    }

    BandResult& out_;
    z_stream z_{};
  };

  const PngRaster& r_;
  std::size_t bpp_;
  std::size_t row_bytes_;
  int bands_;
};

// Const and writing only to `out`, so several threads can run it on one Encoder. When stopped it
// returns with the band incomplete, and encode_png_raster throws before using any result.
void Encoder::encode_band(int b, BandResult& out, const std::atomic<bool>& stop) const {
  const int y0 = band_start(b);
  const int y1 = band_start(b + 1);
  const std::size_t line = row_bytes_ + 1;
  Deflater z(out);
  RowFilter filter(*this);
  std::vector<unsigned char> batch;
  if (b > 0) {
    // The filtered bytes just before the band, as the band before it deflated them.
    const int back =
        static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(y0), (kWindow + line - 1) / line));
    // The row count is rounded up to cover the window: with 1000-byte lines, 33 rows give 33000
    // bytes, of which the last 32768 become the dictionary. Near the top of the picture there are
    // fewer rows and the dictionary is shorter.
    batch.resize(static_cast<std::size_t>(back) * line);
    for (int i = 0; i < back; ++i)
      filter.filter(y0 - back + i, batch.data() + static_cast<std::size_t>(i) * line);
    const std::size_t n = std::min(kWindow, batch.size());
    z.dictionary(batch.data() + batch.size() - n, n);
  } else {
    // The zlib header: deflate, 32 KiB window, maximum compression, no dictionary.
    const unsigned char header[2] = {0x78, 0xDA};
    z.put(header, 2);
  }
  // At least one row, even if a single line exceeds the batch size. Lines of 3001 bytes give 43
  // rows.
  const std::size_t rows_per_batch = std::max<std::size_t>(1, kBatchBytes / line);
  batch.resize(rows_per_batch * line);
  const bool last_band = b + 1 == bands_;
  for (int y = y0; y < y1;) {
    if (stop.load(std::memory_order_relaxed)) return;
    const int end = static_cast<int>(
        std::min<std::int64_t>(y1, static_cast<std::int64_t>(y) + static_cast<std::int64_t>(rows_per_batch)));
    std::size_t n = 0;
    for (; y < end; ++y, n += line) filter.filter(y, batch.data() + n);
    // Covers the filter type bytes too, but not the rows filtered again for the dictionary, which
    // belong to the preceding band's checksum.
    out.adler = adler32(out.adler, batch.data(), static_cast<uInt>(n));
    out.raw += n;
    // The band's last batch carries the flush or the finish. It is always reached, since there are
    // never more bands than rows and so no band is empty.
    z.feed(batch.data(), n, y < y1 ? Z_NO_FLUSH : (last_band ? Z_FINISH : Z_FULL_FLUSH));
  }
  z.close();
}

// Appends the file to its bytes, reserved beforehand: each page is touched only as it is written,
// while the blocks it comes from are let go one by one.
class FileWriter {
 public:
  explicit FileWriter(std::vector<unsigned char>& out) : out_(out) {}
  void bytes(const void* d, std::size_t n) {
    if (!n) return;
    const std::size_t at = out_.size();
    // Stays within the reserved capacity. If the caller's total were too small, the vector would
    // reallocate and hold the file twice for a while.
    out_.resize(at + n);
    std::memcpy(out_.data() + at, d, n);
  }
  void u32(std::uint32_t v) {
    const unsigned char b[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                                static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    bytes(b, 4);
  }
  void chunk(const char* type, const unsigned char* data, std::size_t n) {
    u32(static_cast<std::uint32_t>(n));
    uLong crc = crc32(0L, reinterpret_cast<const unsigned char*>(type), 4);
    // The guard matters for IEND: given a null buffer, crc32 returns its initial value and the CRC
    // of the type would be lost.
    if (n) crc = crc32(crc, data, static_cast<uInt>(n));
    bytes(type, 4);
    bytes(data, n);
    u32(static_cast<std::uint32_t>(crc));
  }
  // Writes the stored CRC, so the block must be sealed and any trailer already included.
  void block(const Block& b) {
    u32(static_cast<std::uint32_t>(b.len));
    bytes("IDAT", 4);
    bytes(b.data(), b.len);
    u32(static_cast<std::uint32_t>(b.crc));
  }

 private:
  std::vector<unsigned char>& out_;
};

void be32(unsigned char* d, std::uint32_t v) {
  d[0] = static_cast<unsigned char>(v >> 24);
  d[1] = static_cast<unsigned char>(v >> 16);
  d[2] = static_cast<unsigned char>(v >> 8);
  d[3] = static_cast<unsigned char>(v);
}

// One pixel per millimetre gives 1000. The negated comparison also sends NaN to 0, and large
// values are capped before the cast, which would be undefined for them.
std::uint32_t per_metre(double per_mm) {
  const double v = std::rint(per_mm * 1000.0);
  if (!(v > 0)) return 0;
  return v >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(v);
}

}  // namespace

// All five sums are computed before anything is written, then the winner alone is applied, so no
// scratch rows are needed for the losers.
int png_adaptive_filter(const unsigned char* x, const unsigned char* p, std::size_t n, std::size_t bpp,
                        unsigned char* out) {
  // libpng's order and its strict comparison: a tie keeps the earlier filter.
  int best = 0;
  std::uint64_t least = sum_none(x, n);
  const std::uint64_t sums[4] = {sum_sub(x, n, bpp), sum_up(x, p, n), sum_avg(x, p, n, bpp),
                                 sum_paeth(x, p, n, bpp)};
  for (int f = 1; f <= 4; ++f) {
    if (sums[f - 1] < least) {
      least = sums[f - 1];
      best = f;
    }
  }
  apply_filter(best, x, p, n, bpp, out);
  return best;
}

// The limit is process-wide, and each call replaces whatever was left of the previous one.
void set_png_allocation_budget_for_tests(std::optional<std::size_t> bytes) {
  g_left = bytes ? static_cast<long long>(*bytes) : 0;
  g_limited = bytes.has_value();
}

std::vector<unsigned char> encode_png_raster(const PngRaster& r, const PngEncodeOptions& options) {
  if (!r.data || r.width <= 0 || r.height <= 0) throw std::invalid_argument("no pixels to encode");
  if (r.channels < 1 || r.channels > 4 || (r.depth != 8 && r.depth != 16))
    throw std::invalid_argument("PNG takes 1 to 4 channels of 8 or 16 bits");
  const std::size_t min_stride = static_cast<std::size_t>(r.width) * static_cast<std::size_t>(r.channels) *
                                 static_cast<std::size_t>(r.depth / 8);
  if (r.stride < min_stride) throw std::invalid_argument("PNG rows overlap");
  if (options.cancelled && options.cancelled()) throw CancelledError();

  const int hardware = static_cast<int>(std::thread::hardware_concurrency());
  // hardware_concurrency may return 0 when the count is unknown; the clamp makes that one thread.
  const int threads = std::clamp(options.threads > 0 ? options.threads : hardware, 1, kMaxPngThreads);
  const std::size_t filtered = static_cast<std::size_t>(r.height) * (min_stride + 1);
  // A 1000 x 1000 RGB picture of 8 bits has 3001000 filtered bytes, enough for 11 bands. Four
  // threads allow 12, so it gets 11; two threads allow 6, so it gets 6.
  int bands = options.bands > 0
                  ? options.bands
                  : static_cast<int>(std::clamp<std::size_t>(
                        filtered / kMinBandBytes, 1, static_cast<std::size_t>(threads * kBandsPerThread)));
  bands = std::min(bands, r.height);
  const Encoder encoder(r, bands);
  // Sized before any worker starts, so slots never move and each can be written without a lock.
  std::vector<BandResult> results(static_cast<std::size_t>(bands));

  std::atomic<int> next{0};
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable done;
  int running = 0;
  std::exception_ptr error;
  // An exception leaving a thread would end the process, so the first one is stored for the
  // calling thread and the others are told to stop. The catch block's lock ends with its scope,
  // before the mutex is taken again below.
  auto work = [&]() noexcept {
    try {
      for (int b; !stop.load(std::memory_order_relaxed) && (b = next.fetch_add(1)) < bands;)
        encoder.encode_band(b, results[static_cast<std::size_t>(b)], stop);
    } catch (...) {
      std::lock_guard lock(mutex);
      if (!error) error = std::current_exception();
      stop = true;
    }
    std::lock_guard lock(mutex);
    --running;
    done.notify_all();
  };
  const int workers = std::min(threads, bands);
  bool cancelled = false;
  // With a cancel check even a single worker gets its own thread, leaving the calling thread free
  // to poll.
  if (workers == 1 && !options.cancelled) {
    running = 1;
    work();
  } else {
    std::vector<std::jthread> pool;
    pool.reserve(static_cast<std::size_t>(workers));
    for (int i = 0; i < workers; ++i) {
      {
        // Counted before the thread starts, as a quick worker could otherwise decrement first. The
        // count is taken back if the start fails.
        std::lock_guard lock(mutex);
        ++running;
      }
      try {
        pool.emplace_back(work);
      } catch (...) {
        std::lock_guard lock(mutex);
        --running;
        break;  // fewer threads: the started ones take every band
      }
    }
    if (pool.empty()) {
      running = 1;
      work();  // no thread could start: the calling thread encodes every band
    }
    std::unique_lock lock(mutex);
    while (running > 0) {
      // The timeout only paces the polling; the loop ends when `running` reaches 0, also after a
      // stop, since workers finish their current batch first.
      done.wait_for(lock, kCancelPoll);
      if (options.cancelled && !stop.load()) {
        // Released during the callback so that finishing workers need not wait for it.
        lock.unlock();
        const bool now = options.cancelled();
        lock.lock();
        if (now) {
          cancelled = true;
          stop = true;
        }
      }
    }
  }  // the pool is joined here
  // A worker's error takes precedence over a cancel. A cancel noticed just as the last band
  // finishes still throws.
  if (error) std::rethrow_exception(error);
  if (cancelled || stop.load()) throw CancelledError();

  // The zlib stream's Adler-32 over every band's filtered bytes.
  uLong adler = results[0].adler;
  for (std::size_t b = 1; b < results.size(); ++b)
    adler = adler32_combine(adler, results[b].adler, static_cast<z_off_t>(results[b].raw));
  const unsigned char trailer[4] = {
      static_cast<unsigned char>(adler >> 24), static_cast<unsigned char>(adler >> 16),
      static_cast<unsigned char>(adler >> 8), static_cast<unsigned char>(adler)};
  Block& last = results.back().blocks.back();
  // The trailer is never split. If the last block holds 262142 of its 262144 bytes, the four bytes
  // go into an IDAT chunk of their own, costing 16 bytes.
  const bool trailer_fits = last.len + 4 <= kPngIdatChunk;
  if (trailer_fits) {
    std::memcpy(last.data() + last.len, trailer, 4);
    // The block is already sealed, so its CRC is continued over the new bytes.
    last.crc = crc32(last.crc, trailer, 4);
    last.len += 4;
  }

  // Each chunk adds 12 bytes of length, type and CRC to its payload. The terms are the signature,
  // IHDR, pHYs, IEND and the separate trailer chunk if there is one.
  std::size_t total = 8 + (12 + 13) + (12 + 9) + 12 + (trailer_fits ? 0 : 16);
  for (const BandResult& band : results)
    for (const Block& b : band.blocks) total += 12 + b.len;
  std::vector<unsigned char> out;
  out.reserve(total);
  FileWriter w(out);
  static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  w.bytes(signature, 8);
  unsigned char ihdr[13];
  be32(ihdr, static_cast<std::uint32_t>(r.width));
  be32(ihdr + 4, static_cast<std::uint32_t>(r.height));
  // Indexed by channel count, from 1 to 4 as checked above; entry 0 is never read.
  static const unsigned char colour_type[5] = {0, 0, 4, 2, 6};
  ihdr[8] = static_cast<unsigned char>(r.depth);
  ihdr[9] = colour_type[r.channels];
  ihdr[10] = ihdr[11] = ihdr[12] = 0;  // deflate, adaptive filtering, no interlace
  w.chunk("IHDR", ihdr, 13);
  unsigned char phys[9];
  be32(phys, per_metre(r.xres));
  be32(phys + 4, per_metre(r.yres));
  phys[8] = 1;  // the unit is the metre
  w.chunk("pHYs", phys, 9);
  // Band order is stream order, whichever band finished first. Releasing each block after its copy
  // keeps the compressed data from being held twice in full.
  for (BandResult& band : results) {
    for (Block& b : band.blocks) {
      w.block(b);
      b.release();
    }
  }
  if (!trailer_fits) w.chunk("IDAT", trailer, 4);
  w.chunk("IEND", nullptr, 0);
  return out;
}

}  // namespace kavro
