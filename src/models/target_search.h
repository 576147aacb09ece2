#pragma once
// The target-size search: the highest JPEG quality whose encoded size fits a target in KB, found by
// binary search over measured sizes, and the automatic downscale for an image that does not fit
// even at quality 1.
//
// Every measurement is the length of an in-memory JPEG encoding (image_encoding.h). By default the
// image's DCT is made once, the candidate qualities are measured from it speculatively on several
// threads (jpeg_measure.h, parallel_search.h) and the sequential decision path is replayed over the
// measured sizes; the sequential reference encodes one quality after another. Both give the same
// quality, size and image for every input.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "models/choices.h"
#include "models/image_encoding.h"
#include "models/kavro_errors.h"
#include "models/kavro_image.h"

namespace kavro {

// Returns true when the work has been superseded and should stop.
using CancelCheck = std::function<bool()>;

struct QualityChoice {
  int quality = 0;
  double size_kb = 0.0;
};

// The sequential decision path of the target-size search, one decision at a time; the only place
// the path is written. With t the target and q0 the initial quality it asks first for the size at
// q0. When that fits (a size equal to the target fits) it searches upward over [q0, 100] with q0 as
// the best so far; otherwise it asks for quality 1, which becomes the best so far, and stops there
// when even that does not fit, or else searches downward over [1, q0]. The search halves the range
// (mid rounded down): a fitting mid becomes the best and raises the low end, any other lowers the
// high end, until the range is empty. No size is remembered, so a quality may be asked for twice.
class SearchCursor {
 public:
  SearchCursor(int target_kb, int initial_quality);

  bool done() const { return phase_ == Phase::Done; }
  // The quality whose size the path needs next (only while not done).
  int needed() const;
  // Gives the path the size at `needed()`.
  void feed(double size_kb);
  // The answer (only once done).
  QualityChoice result() const { return best_; }
  int target() const { return target_; }

 private:
  enum class Phase { NeedInitial, NeedLowest, Halving, Done };
  int target_;
  int initial_;
  Phase phase_ = Phase::NeedInitial;
  int low_ = 1;
  int high_ = 100;
  QualityChoice best_;
};

// The decision path run over a size function E(q) (KB at JPEG quality q), one size after another:
// returns the chosen quality and its size. Pure: E is the only source of sizes.
QualityChoice search_target_quality(int target_kb, int initial_quality,
                                    const std::function<double(int)>& size_at);

// Measures the JPEG size in KB of an image at a quality and subsampling; replaceable in tests.
using SizeEstimator = std::function<double(const Image&, int quality, Chroma subsampling)>;

// How the search measures. Parallel measures the candidate qualities speculatively on several
// threads and replays the sequential decision path over the sizes; Sequential is the reference:
// the decision path over one encode after another.
enum class SearchMode { Parallel, Sequential };

struct SearchSettings {
  // Replaces every size measurement (tests). It is called along the sequential decision path,
  // exactly as `search_target_quality` asks, so a test sees each measurement.
  SizeEstimator estimator;
  SearchMode mode = SearchMode::Parallel;
  // Measurements the parallel search may run at once; 0 is `search_threads()`.
  int workers = 0;
};

// The parallel search's bounds. At most one measurement per hardware thread and no more than
// kMaxSearchWorkers (beyond that the encodings mostly wait on memory bandwidth).
//
// Memory. The search makes the image's DCT once (jpeg_dct.h: two bytes a coefficient, as much as
// the decoded 8-bit image at 4:2:0 and twice as much at 4:4:4 or for grey), and a measurement from
// it holds one row of blocks per component (jpeg_dct_encoding_memory) besides its kept bytes.
// Without the memory for the DCT every measurement encodes the pixels and holds the image's
// quantised coefficients, packed (jpeg_measure.h), counting at the most it can still come to: at
// first the worst case (jpeg_encoding_memory, 136 bytes a block, about 2 bytes a sample), then
// less as its first pass packs the blocks, and what one quality holds also bounds every lower
// one. Either way the shares of the running measurements stay within `search_memory_budget`:
// twice the decoded image, and at least kSearchMemoryFloor; one measurement may always run.
inline constexpr std::size_t kSearchMemoryFloor = std::size_t{128} << 20;
inline constexpr int kMaxSearchWorkers = 8;
int search_threads();
std::size_t search_memory_budget(int width, int height, int bands);

// The size in KB of `image` encoded as JPEG at `quality` and `subsampling` (the image itself is
// measured; "RGBA" and "P" as "RGB").
double measure_size(const Image& image, int quality, Chroma subsampling, const SearchSettings& settings);

// The encodings a parallel search keeps of its fitting measurements, so that the answer's bytes are
// never made again. Safe to use from several threads. The kept bytes come to at most `bound`: beyond
// it the lowest qualities go first, since the answer is the highest fitting quality the decision
// path reaches and so most likely among the highest measured. Bytes kept again for a quality
// replace the earlier ones.
class KeptEncodings {
 public:
  explicit KeptEncodings(std::size_t bound) : bound_(bound) {}
  void keep(int quality, Bytes bytes);
  // The bytes kept for `quality`, or null.
  std::shared_ptr<const Bytes> find(int quality) const;
  // The size of all bytes kept.
  std::size_t total() const;

 private:
  const std::size_t bound_;
  mutable std::mutex mutex_;
  std::map<int, std::shared_ptr<const Bytes>> kept_;
  std::size_t total_ = 0;
};

struct TargetSearchResult {
  ImagePtr image;
  int quality = 0;
  double size_kb = 0.0;
  // encode_jpeg(*image, quality, subsampling) when the search kept the bytes of that measurement
  // (the parallel search keeps those of fitting sizes, within a memory bound); otherwise null.
  std::shared_ptr<const Bytes> jpeg;
};

// The search on a working image made from `image` (a copy, "RGB" for "RGBA" and "P"): the
// quality, from `initial_quality`, and its size. Throws CancelledError once `cancelled` says so,
// and whatever a measurement throws where the sequential path reaches it.
TargetSearchResult search_target_size(const ImagePtr& image, int target_kb, int initial_quality,
                                      Chroma subsampling, const SearchSettings& settings,
                                      const CancelCheck& cancelled = {});

// What a compression did. Optional fields are the record keys that are present only when they apply.
struct CompressionInfo {
  Size2 original_size{0, 0};
  int quality_used = 0;
  std::optional<Size2> resized_to;
  int optimal_quality = 0;
  std::optional<int> target_size_kb;
  std::optional<double> actual_size_kb;
  std::optional<Size2> auto_resized_to;
  bool operator==(const CompressionInfo&) const = default;
  // The keys present, in the order they are first set.
  std::vector<std::string> keys() const;
};

// The target step of a compression: the search on `image` from `quality` and, when the size found
// is still more than a tenth above the target (even quality 1 does not fit), up to three downscale
// passes, each searched again from the quality before. Sets `optimal_quality`, `target_size_kb`,
// `actual_size_kb` and `auto_resized_to` in `info`; returns the resulting image.
// When `kept_jpeg` is given it receives the last search's kept encoding of the resulting image (or
// null).
ImagePtr compress_to_target(const ImagePtr& image, int target_kb, int quality, Chroma subsampling,
                            const SearchSettings& settings, const CancelCheck& cancelled,
                            CompressionInfo& info, std::shared_ptr<const Bytes>* kept_jpeg = nullptr);

}  // namespace kavro
