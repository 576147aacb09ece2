#pragma once
// KAVROProcessor: "Processor gambar untuk KAVRO - Enhanced Compression".
// Loads and checks image files, describes images, formats sizes, resizes, encodes in memory, writes
// results, and compresses by quality, maximum dimension or target size (with the quality search and
// the automatic downscale). The work lives by job: image_io.h (files: load, describe, save),
// image_encoding.h (the encoders) and target_search.h (the quality search and the downscale); the
// processor holds the accepted extensions and the search settings and delegates.
//
// Threading: the processor holds no mutable state once built; every operation may run on any thread
// and several at once. Images are immutable; operations return new images.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/choices.h"
#include "models/image_encoding.h"
#include "models/image_io.h"
#include "models/kavro_errors.h"
#include "models/kavro_image.h"
#include "models/target_search.h"

namespace kavro {

struct CompressOutput {
  ImagePtr image;
  CompressionInfo info;
  // encode_jpeg(*image, info.optimal_quality, the subsampling asked for), when the target search
  // kept it; otherwise null.
  std::shared_ptr<const Bytes> jpeg;
};

class KAVROProcessor {
 public:
  // Measures the JPEG size in KB of an image at a quality and subsampling; replaceable in tests.
  using SizeEstimator = kavro::SizeEstimator;

  KAVROProcessor();

  // The accepted input extensions: kSupportedFormats itself (image_io.h), which is also
  // AppConfig::SUPPORTED_FORMATS.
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

  // "Mengompres gambar dengan optimasi maksimal". The maximum-dimension cap, then the target-size
  // search with the quality as its start. Every measurement is a JPEG one: `output_format` plays
  // no part here (the controller drops the target for PNG output before it gets here).
  CompressOutput compress_image(const ImagePtr& image, const CompressionParams& params,
                                const CancelCheck& cancelled = {}) const;
  // The same, with the choices given one by one.
  CompressOutput compress_image(const ImagePtr& image, std::optional<int> target_size_kb = std::nullopt,
                                int quality = 85, std::optional<int> max_dimension = std::nullopt,
                                Chroma subsampling = Chroma::Subsampled420) const;
  // "Mengubah ukuran dengan menjaga rasio": caps the longer side, never enlarges.
  ImagePtr resize_by_dimension(const ImagePtr& image, int max_dimension) const;
  // "Mengestimasi ukuran file untuk kualitas tertentu (cepat, tanpa salinan)."
  double estimate_size(const ImagePtr& image, int quality, Chroma subsampling = Chroma::Subsampled420) const;
  // "Optimasi ke target ukuran menggunakan binary search untuk kualitas optimal"
  // Returns: (optimized_image, optimal_quality, actual_size_kb)
  TargetSearchResult optimize_to_target_size(const ImagePtr& image, int target_kb, int initial_quality = 85,
                                             Chroma subsampling = Chroma::Subsampled420,
                                             const CancelCheck& cancelled = {}) const;
  // "Mengenkode gambar ke bytes sesuai format output (JPEG/PNG)." `cancelled` stops a PNG
  // encoding (CancelledError).
  Bytes encode_image_bytes(const ImagePtr& image, OutputFormat output_format = OutputFormat::Jpeg,
                           int quality = 85, Chroma subsampling = Chroma::Subsampled420,
                           const CancelCheck& cancelled = {}) const;
  // "Menyimpan gambar terkompres dengan optimasi maksimal". The encoder follows the path's
  // extension; the file is written beside the target and renamed over it, so a failure never
  // destroys an existing file. `kept`, when it is the very encoding the extension asks for, is
  // written as it is.
  SaveResult save_compressed(const ImagePtr& image, const std::string& path, int quality = 85,
                             Chroma subsampling = Chroma::Subsampled420,
                             const EncodedOutput* kept = nullptr) const;

  // Replaces every size measurement (tests). An injected estimator is called along the sequential
  // decision path, exactly as `search_target_quality` asks, so a test sees each measurement.
  void set_size_estimator(SizeEstimator estimator) { search_.estimator = std::move(estimator); }

  // How the target-size search measures (target_search.h): Parallel, the default, or the
  // Sequential reference; both give the same quality, size and image for every input.
  using SearchMode = kavro::SearchMode;
  void set_search_mode(SearchMode mode) { search_.mode = mode; }
  // Measurements the parallel search may run at once; 0 (the default) is `search_threads()`.
  void set_search_workers(int workers) { search_.workers = workers; }
  // The pure JPEG encoding used by every size measurement and JPEG output.
  static Bytes encode_jpeg(const Image& image, int quality, Chroma subsampling) {
    return kavro::encode_jpeg(image, quality, subsampling);
  }

 private:
  static std::string format_bytes(std::int64_t bytes);

  SearchSettings search_;
};

}  // namespace kavro
