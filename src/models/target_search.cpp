#include "models/target_search.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "models/image_encoding.h"
#include "models/jpeg_dct.h"
#include "models/jpeg_measure.h"
#include "models/parallel_search.h"
#include "util/number_format.h"

using vips::VImage;

namespace kavro {

SearchCursor::SearchCursor(int target_kb, int initial_quality)
    : target_(target_kb), initial_(initial_quality) {}

int SearchCursor::needed() const {
  switch (phase_) {
    case Phase::NeedInitial: return initial_;
    case Phase::NeedLowest: return 1;
    case Phase::Halving: return (low_ + high_) / 2;
    case Phase::Done: break;
  }
  throw std::logic_error("the search needs no further size");
}

void SearchCursor::feed(double s) {
  const double t = target_;
  switch (phase_) {
    case Phase::NeedInitial:
      if (s <= t) {
        low_ = initial_;
        high_ = 100;
        best_ = {initial_, s};
        phase_ = Phase::Halving;
      } else {
        low_ = 1;
        high_ = initial_;
        phase_ = Phase::NeedLowest;
        return;
      }
      break;
    case Phase::NeedLowest:
      best_ = {1, s};
      if (s > t) {
        phase_ = Phase::Done;
        return;
      }
      phase_ = Phase::Halving;
      break;
    case Phase::Halving: {
      const int mid = (low_ + high_) / 2;
      if (s <= t) {
        best_ = {mid, s};
        low_ = mid + 1;
      } else {
        high_ = mid - 1;
      }
      break;
    }
    case Phase::Done: throw std::logic_error("the search needs no further size");
  }
  if (phase_ == Phase::Halving && low_ > high_) phase_ = Phase::Done;
}

QualityChoice search_target_quality(int target_kb, int initial_quality,
                                    const std::function<double(int)>& size_at) {
  SearchCursor cursor(target_kb, initial_quality);
  while (!cursor.done()) cursor.feed(size_at(cursor.needed()));
  return cursor.result();
}

int search_threads() {
  return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kMaxSearchWorkers);
}

std::size_t search_memory_budget(int width, int height, int bands) {
  const std::size_t decoded =
      static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * static_cast<std::size_t>(bands);
  return std::max(kSearchMemoryFloor, 2 * decoded);
}

double measure_size(const Image& image, int quality, Chroma subsampling, const SearchSettings& settings) {
  if (settings.estimator) return settings.estimator(image, quality, subsampling);
  return static_cast<double>(encode_jpeg(image, quality, subsampling).size()) / 1024.0;
}

namespace {

// The pixels the JPEG encoder sees for `working`, readable in place when they already are 8-bit
// grey or RGB in memory; otherwise they are prepared once into `holder`.
JpegPixels measurement_pixels(const Image& working, VImage& holder) {
  auto in_place = [](const VImage& p) {
    const VipsImage* im = p.get_image();
    return p.format() == VIPS_FORMAT_UCHAR && (p.bands() == 1 || p.bands() == 3) && im->data != nullptr &&
           (im->dtype == VIPS_IMAGE_SETBUF || im->dtype == VIPS_IMAGE_SETBUF_FOREIGN ||
            im->dtype == VIPS_IMAGE_MMAPIN);
  };
  holder = working.pixels;
  if (working.mode == "RGBA" || working.mode == "P" || !in_place(holder))
    holder = jpeg_ready(working).copy_memory();
  if (!in_place(holder)) throw std::runtime_error("pixels the JPEG encoder cannot take");
  const VipsImage* im = holder.get_image();
  return {reinterpret_cast<const unsigned char*>(im->data), holder.width(), holder.height(), holder.bands(),
          static_cast<std::size_t>(VIPS_IMAGE_SIZEOF_LINE(im))};
}

}  // namespace

TargetSearchResult search_target_size(const ImagePtr& image, int target_kb, int initial_quality,
                                      Chroma subsampling, const SearchSettings& settings,
                                      const CancelCheck& cancelled) {
  // Every measurement is a JPEG encoding: refuse a picture no JPEG can hold before copying it.
  check_jpeg_dimensions(image->width(), image->height());
  ImagePtr working = (image->mode == "RGBA" || image->mode == "P") ? to_rgb(*image) : copy_image(*image);
  auto sequential = [&]() -> TargetSearchResult {
    const QualityChoice choice = search_target_quality(target_kb, initial_quality, [&](int q) {
      if (cancelled && cancelled()) throw CancelledError();
      return measure_size(*working, q, subsampling, settings);
    });
    return {working, choice.quality, choice.size_kb, nullptr};
  };
  if (settings.estimator || settings.mode == SearchMode::Sequential) return sequential();

  VImage holder;
  JpegPixels pixels;
  try {
    pixels = measurement_pixels(*working, holder);
  } catch (const std::exception&) {
    // Pixels the encoder cannot take: the reference path fails where and as it always has.
    return sequential();
  }
  ParallelSearchOptions options;
  options.workers = settings.workers > 0 ? settings.workers : search_threads();
  // The DCT does not depend on the quality: made once here, each measurement only quantises and
  // codes it. Without the memory for it, every measurement starts from the pixels.
  if (cancelled && cancelled()) throw CancelledError();
  std::optional<JpegDct> dct;
  try {
    dct = forward_dct(pixels, subsampling, options.workers);
  } catch (const std::bad_alloc&) {
  }
  if (cancelled && cancelled()) throw CancelledError();
  options.cancelled = cancelled;
  options.memory_budget = search_memory_budget(pixels.width, pixels.height, pixels.bands);
  options.memory_per_measurement =
      dct ? jpeg_dct_encoding_memory(pixels.width, pixels.bands, subsampling)
          : jpeg_encoding_memory(pixels.width, pixels.height, pixels.bands, subsampling);
  options.memory_grows_with_quality = true;  // a coarser quantiser never packs larger
  // The bytes of a fitting measurement are kept, so that the answer's encoding is never made again.
  // A fitting encoding is at most the target; the encodings being kept and those kept stay within a
  // quarter of the decoded image each.
  const std::size_t decoded = static_cast<std::size_t>(pixels.width) *
                              static_cast<std::size_t>(pixels.height) *
                              static_cast<std::size_t>(pixels.bands);
  const std::size_t keep_limit = target_kb > 0 ? static_cast<std::size_t>(target_kb) * 1024 : 0;
  const bool keeping =
      keep_limit > 0 && static_cast<std::size_t>(options.workers) * keep_limit <= decoded / 4;
  std::mutex kept_mutex;
  std::map<int, std::shared_ptr<const Bytes>> kept;
  std::size_t kept_total = 0;
  const SpeculativeSize size_at = [&](int q, const Measurement& m) -> std::optional<double> {
    std::optional<std::size_t> length;
    Bytes bytes;
    if (q >= 1 && q <= 100) {
      try {
        const auto held = [&m](std::size_t b) { m.holds_memory(b); };
        length =
            dct ? jpeg_encoded_length(*dct, q, &m.stop_flag(), held, keeping ? &bytes : nullptr, keep_limit)
                : jpeg_encoded_length(pixels, q, subsampling, &m.stop_flag(), held,
                                      keeping ? &bytes : nullptr, keep_limit);
        if (!length) return std::nullopt;
      } catch (const std::runtime_error&) {
        // Let the encoder itself say what is wrong, in its own words.
      }
    }
    if (!length) return measure_size(*working, q, subsampling, settings);
    if (!bytes.empty() && bytes.size() == *length) {
      // Beyond the bound the lowest qualities go first: the answer is the highest fitting one the
      // decision path reaches, so it is most likely among the highest measured.
      std::lock_guard lock(kept_mutex);
      kept_total += bytes.size();
      kept[q] = std::make_shared<const Bytes>(std::move(bytes));
      while (kept_total > decoded / 4 && !kept.empty()) {
        kept_total -= kept.begin()->second->size();
        kept.erase(kept.begin());
      }
    }
    return static_cast<double>(*length) / 1024.0;
  };
  const QualityChoice choice = parallel_search_target_quality(target_kb, initial_quality, size_at, options);
  TargetSearchResult result{working, choice.quality, choice.size_kb, nullptr};
  if (const auto it = kept.find(choice.quality); it != kept.end()) result.jpeg = it->second;
  return result;
}

std::vector<std::string> CompressionInfo::keys() const {
  std::vector<std::string> k{"original_size", "quality_used"};
  if (resized_to) k.push_back("resized_to");
  k.push_back("optimal_quality");
  if (target_size_kb) k.push_back("target_size_kb");
  if (actual_size_kb) k.push_back("actual_size_kb");
  if (auto_resized_to) k.push_back("auto_resized_to");
  return k;
}

ImagePtr compress_to_target(const ImagePtr& image, int t, int quality, Chroma subsampling,
                            const SearchSettings& settings, const CancelCheck& cancelled,
                            CompressionInfo& info, std::shared_ptr<const Bytes>* kept_jpeg) {
  TargetSearchResult found = search_target_size(image, t, quality, subsampling, settings, cancelled);
  ImagePtr current = found.image;
  int cur_quality = found.quality;
  double cur_size = found.size_kb;
  info.optimal_quality = cur_quality;
  info.target_size_kb = t;
  info.actual_size_kb = round_to(cur_size, 1);

  if (cur_size > t * 1.1) {
    double scale = std::min(1.0, std::max(0.3, std::sqrt(t / cur_size) * 0.98));
    for (int pass = 0; pass < 3; ++pass) {
      if (cancelled && cancelled()) throw CancelledError();
      int nw = static_cast<int>(current->width() * scale);
      int nh = static_cast<int>(current->height() * scale);
      nw = std::max(nw, 1);
      nh = std::max(nh, 1);
      ImagePtr resized = derived_image(lanczos_resize(current->pixels, nw, nh));
      found = search_target_size(resized, t, cur_quality, subsampling, settings, cancelled);
      current = found.image;
      cur_quality = found.quality;
      cur_size = found.size_kb;
      info.optimal_quality = cur_quality;
      info.actual_size_kb = round_to(cur_size, 1);
      info.auto_resized_to = Size2{nw, nh};
      if (cur_size <= t * 1.05) break;
      scale = std::min(1.0, std::max(0.3, scale * std::sqrt(t / cur_size) * 0.98));
    }
  }
  if (kept_jpeg) *kept_jpeg = found.jpeg;
  return current;
}

}  // namespace kavro
