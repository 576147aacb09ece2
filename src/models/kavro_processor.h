#pragma once
// KAVROProcessor: "Processor gambar untuk KAVRO - Enhanced Compression".
// Loads and checks image files, describes images, formats sizes, resizes, encodes in memory, writes
// results, and compresses by quality, maximum dimension or target size (with the quality search and
// the automatic downscale).
//
// Threading: the processor holds no mutable state once built; every operation may run on any thread
// and several at once. Images are immutable; operations return new images.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/kavro_errors.h"
#include "models/kavro_image.h"

namespace kavro {

using Bytes = std::vector<unsigned char>;
using Size2 = std::pair<int, int>;

// "Mendapatkan info gambar": width, height, size, mode, format ("Unknown" for images made in memory).
struct ImageInfo {
  int width = 0;
  int height = 0;
  Size2 size{0, 0};
  std::string mode;
  std::string format;
  bool operator==(const ImageInfo&) const = default;
};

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

struct SaveResult {
  std::string path;
  std::int64_t size_bytes = 0;
  std::string size_readable;
  int width = 0;
  int height = 0;
  int quality = 0;
  // Added by the controller.
  std::optional<std::string> original_size;
  std::optional<std::string> size_reduction;
};

struct TargetSearchResult {
  ImagePtr image;
  int quality = 0;
  double size_kb = 0.0;
};

struct CompressOutput {
  ImagePtr image;
  CompressionInfo info;
};

// Returns true when the work has been superseded and should stop.
using CancelCheck = std::function<bool()>;

// The decision path of the target-size search over a size function E(q) (KB at JPEG quality q):
// returns the chosen quality and its size. Pure: E is the only source of sizes.
struct QualityChoice {
  int quality = 0;
  double size_kb = 0.0;
};
QualityChoice search_target_quality(int target_kb, int initial_quality,
                                    const std::function<double(int)>& size_at);

// The extension of a path: from the last dot of the last component (split on / and \), lower-cased;
// dots at the very start of the component do not count; "" when there is none.
std::string path_extension(std::string_view path);

class KAVROProcessor {
 public:
  // Measures the JPEG size in KB of an image at a quality and subsampling; replaceable in tests.
  using SizeEstimator = std::function<double(const Image&, int quality, int subsampling)>;

  KAVROProcessor();

  // The accepted input extensions (AppConfig::SUPPORTED_FORMATS itself).
  const std::vector<std::string>& supported_formats;

  // "Memuat gambar dari file". Throws NotFoundError, or InvalidValueError for an unsupported
  // extension or an image that cannot be opened ("Gagal membuka gambar: ...").
  ImagePtr load_image(const std::string& path) const;
  // "Mengubah ukuran gambar".
  ImagePtr resize_image(const ImagePtr& image, int width, int height, bool keep_ratio = true) const;
  // "Menyimpan gambar".
  bool save_image(const ImagePtr& image, const std::string& path, int quality = 85) const;
  ImageInfo get_image_info(const ImagePtr& image) const;

  // "Format ukuran file." A path reads the file's size ("0 B" when nothing is there); a number is
  // formatted directly (a real number truncated toward zero).
  std::string get_file_size(const std::string& path) const;
  std::string get_file_size(const char* path) const { return get_file_size(std::string(path)); }
  template <std::integral T>
  std::string get_file_size(T bytes) const {
    return format_bytes(static_cast<std::int64_t>(bytes));
  }
  std::string get_file_size(double bytes) const;

  // "Mengompres gambar dengan optimasi maksimal".
  CompressOutput compress_image(const ImagePtr& image, std::optional<int> target_size_kb = std::nullopt,
                                int quality = 85, std::optional<int> max_dimension = std::nullopt,
                                int subsampling = 2, const CancelCheck& cancelled = {}) const;
  // "Mengubah ukuran dengan menjaga rasio": caps the longer side, never enlarges.
  ImagePtr resize_by_dimension(const ImagePtr& image, int max_dimension) const;
  // "Mengestimasi ukuran file untuk kualitas tertentu (cepat, tanpa salinan)."
  double estimate_size(const ImagePtr& image, int quality, int subsampling = 2) const;
  // "Optimasi ke target ukuran menggunakan binary search untuk kualitas optimal"
  // Returns: (optimized_image, optimal_quality, actual_size_kb)
  TargetSearchResult optimize_to_target_size(const ImagePtr& image, int target_kb,
                                             int initial_quality = 85, int subsampling = 2,
                                             const CancelCheck& cancelled = {}) const;
  // "Mengenkode gambar ke bytes sesuai format output (JPEG/PNG)."
  Bytes encode_image_bytes(const ImagePtr& image, std::string_view output_format = "JPEG",
                           int quality = 85, int subsampling = 2) const;
  // "Menyimpan gambar terkompres dengan optimasi maksimal". The encoder follows the path's
  // extension; the file is written beside the target and renamed over it, so a failure never
  // destroys an existing file.
  SaveResult save_compressed(const ImagePtr& image, const std::string& path, int quality = 85,
                             int subsampling = 2) const;

  // Replaces every size measurement (tests). An injected estimator is called along the sequential
  // decision path, exactly as `search_target_quality` asks, so a test sees each measurement.
  void set_size_estimator(SizeEstimator estimator) { estimator_ = std::move(estimator); }

  // How the target-size search measures. Parallel (the default) measures the candidate qualities
  // speculatively on several threads and replays the sequential decision path over the sizes;
  // Sequential is the reference: `search_target_quality` over one encode after another. Both give
  // the same quality, size and image for every input.
  enum class SearchMode { Parallel, Sequential };
  void set_search_mode(SearchMode mode) { search_mode_ = mode; }
  // Measurements the parallel search may run at once; 0 (the default) is `search_threads()`.
  void set_search_workers(int workers) { search_workers_ = workers; }
  // The parallel search's bounds. At most one measurement per hardware thread and no more than
  // kMaxSearchWorkers (beyond that the encodings mostly wait on memory bandwidth). Memory: every
  // measurement holds its image's quantised coefficients, packed (jpeg_measure.h), and counts at
  // the most it can still come to: at first the worst case (jpeg_encoding_memory, 136 bytes a
  // block, about 2 bytes a sample), then less as its first pass packs the blocks, and what one
  // quality holds also bounds every lower one. The shares of the running measurements stay within
  // `search_memory_budget`: twice the decoded image, and at least kSearchMemoryFloor; one
  // measurement may always run. So the coefficients never take more than twice the decoded image
  // (one worst-case measurement on its own aside). For a 24-megapixel photo at 4:2:0 the first
  // encoding starts alone (75 MB at most), a second joins when it is a fifth done, and once it
  // has packed its 10 to 25 MB the others may run beside it.
  static int search_threads();
  static std::size_t search_memory_budget(int width, int height, int bands);
  static constexpr std::size_t kSearchMemoryFloor = std::size_t{128} << 20;
  static constexpr int kMaxSearchWorkers = 8;

  // The pure JPEG encoding used by every size measurement and JPEG output.
  static Bytes encode_jpeg(const Image& image, int quality, int subsampling);

 private:
  static std::string format_bytes(std::int64_t bytes);
  double measure(const Image& working, int quality, int subsampling) const;

  SizeEstimator estimator_;
  SearchMode search_mode_ = SearchMode::Parallel;
  int search_workers_ = 0;
};

// Lanczos resampling of `pixels` to exactly `width` x `height` (alpha premultiplied while filtering).
vips::VImage lanczos_resize(const vips::VImage& pixels, int width, int height);

}  // namespace kavro
