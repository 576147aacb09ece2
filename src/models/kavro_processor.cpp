/*
 * Most methods here pass straight through to the file, encoding and search functions; the logic
 * kept in this code is the resize geometry, size formatting and the order of the compression
 * steps. Compression caps the dimensions first and searches for a quality second, so the search
 * measures the pixels that will be output. Without a target it returns before any encoding,
 * leaving that to the caller. Images are never changed in place: each resize returns a new one.
 */
#include "models/kavro_processor.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "util/number_format.h"

namespace fs = std::filesystem;

namespace kavro {

// Binds the reference member to the shared list, so no copy is made, then starts libvips before
// any image can be loaded; construction throws if libvips cannot start.
KAVROProcessor::KAVROProcessor() : supported_formats(kSupportedFormats) { ensure_vips(); }

ImagePtr KAVROProcessor::load_image(const std::string& path) const {
  return load_image_file(path, supported_formats);
}

ImageInfo KAVROProcessor::get_image_info(const ImagePtr& image) const { return image_info(*image); }

std::string KAVROProcessor::format_bytes(std::int64_t bytes) { return readable_size(bytes); }

std::string KAVROProcessor::get_file_size(const std::string& path) const {
  std::error_code ec;
  // With the error code overload, a check that fails counts as a missing file and also gives "0
  // B".
  if (!fs::exists(fs::path(path), ec)) return "0 B";
  return readable_size(static_cast<std::int64_t>(fs::file_size(fs::path(path))));
}

std::string KAVROProcessor::get_file_size(double bytes) const {
  // Casting NaN or infinity to an integer is undefined behaviour, so both are refused first. A
  // finite 1536.9 becomes 1536.
  if (!std::isfinite(bytes)) throw std::invalid_argument("cannot convert float to integer");
  return readable_size(static_cast<std::int64_t>(std::trunc(bytes)));
}

ImagePtr KAVROProcessor::resize_by_dimension(const ImagePtr& image, int max_dimension) const {
  const int w = image->width();
  const int h = image->height();
  if (w <= max_dimension && h <= max_dimension) return copy_image(*image);
  int nw, nh;
  if (w > h) {
    nw = max_dimension;
    // The short side is truncated: 3000 x 1999 capped at 1000 gives 666.33, hence 1000 x 666.
    nh = static_cast<int>(h * (static_cast<double>(max_dimension) / w));
  } else {
    nh = max_dimension;
    nw = static_cast<int>(w * (static_cast<double>(max_dimension) / h));
  }
  // A very thin image can truncate to zero: 5000 x 2 capped at 1000 gives a height of 0.4, raised
  // here to 1.
  nw = std::max(nw, 1);
  nh = std::max(nh, 1);
  return derived_image(lanczos_resize(image->pixels, nw, nh));
}

ImagePtr KAVROProcessor::resize_image(const ImagePtr& image, int width, int height, bool keep_ratio) const {
  // Must come before the ratios below, which divide by both values.
  if (width <= 0 || height <= 0) throw InvalidValueError("Ukuran harus lebih dari 0!");
  // Stretches to the exact box and may enlarge; the ratio-keeping path below never does.
  if (!keep_ratio) return derived_image(lanczos_resize(image->pixels, width, height));
  const int w = image->width();
  const int h = image->height();
  if (w <= width && h <= height) return copy_image(*image);
  // Fit inside the box with the aspect ratio kept, rounding like a thumbnail does.
  int nw = width, nh = height;
  // The side that overshoots its limit more decides the scale. For 1000 x 667 in a 500 x 500 box,
  // 2 beats 1.334, so the width becomes 500 and the height 333.5 rounds to 334.
  if (static_cast<double>(w) / width >= static_cast<double>(h) / height) {
    nh = std::max(1, static_cast<int>(std::lround(static_cast<double>(h) * width / w)));
  } else {
    nw = std::max(1, static_cast<int>(std::lround(static_cast<double>(w) * height / h)));
  }
  return derived_image(lanczos_resize(image->pixels, nw, nh));
}

Bytes KAVROProcessor::encode_image_bytes(const ImagePtr& image, OutputFormat output_format, int quality,
                                         Chroma subsampling, const CancelCheck& cancelled) const {
  return encode_output(*image, output_format, quality, subsampling, cancelled);
}

double KAVROProcessor::estimate_size(const ImagePtr& image, int quality, Chroma subsampling) const {
  return measure_size(*image, quality, subsampling, search_);
}

TargetSearchResult KAVROProcessor::optimize_to_target_size(const ImagePtr& image, int target_kb,
                                                           int initial_quality, Chroma subsampling,
                                                           const CancelCheck& cancelled) const {
  return search_target_size(image, target_kb, initial_quality, subsampling, search_, cancelled);
}

CompressOutput KAVROProcessor::compress_image(const ImagePtr& image, const CompressionParams& params,
                                              const CancelCheck& cancelled) const {
  CompressionInfo info;
  // Shares the caller's pixels but drops the source format, so the result counts as made in memory
  // even when nothing is resized.
  ImagePtr current = copy_image(*image);
  info.original_size = image->size();
  info.quality_used = params.quality;
  // Zero means no cap, the same as leaving it unset.
  if (params.max_dimension && *params.max_dimension != 0) {
    current = resize_by_dimension(current, *params.max_dimension);
    // Set whenever a cap was given, so it equals the original size if the image already fitted.
    info.resized_to = current->size();
  }
  // A zero target also means none; the requested quality is then reported as optimal and the JPEG
  // pointer stays null.
  if (!params.target_size_kb || *params.target_size_kb == 0) {
    info.optimal_quality = params.quality;
    return {current, info, nullptr};
  }
  std::shared_ptr<const Bytes> jpeg;
  current = compress_to_target(current, *params.target_size_kb, params.quality, params.subsampling, search_,
                               cancelled, info, &jpeg);
  return {current, info, jpeg};
}

CompressOutput KAVROProcessor::compress_image(const ImagePtr& image, std::optional<int> target_size_kb,
                                              int quality, std::optional<int> max_dimension,
                                              Chroma subsampling) const {
  return compress_image(image, CompressionParams{.target_size_kb = target_size_kb,
                                                 .quality = quality,
                                                 .max_dimension = max_dimension,
                                                 .subsampling = subsampling,
                                                 .output_format = OutputFormat::Jpeg});
}

SaveResult KAVROProcessor::save_compressed(const ImagePtr& image, const std::string& path, int quality,
                                           Chroma subsampling, const EncodedOutput* kept) const {
  return save_compressed_file(*image, path, quality, subsampling, kept);
}

bool KAVROProcessor::save_image(const ImagePtr& image, const std::string& path, int quality) const {
  save_image_file(*image, path, quality);
  // True is the only value returned, so callers cannot detect a failure from it.
  return true;
}

}  // namespace kavro
