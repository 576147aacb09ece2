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

void throw_if_cancelled(const CancelCheck& cancelled) {
  if (cancelled && cancelled()) throw CancelledError();
}

// What one search is asked, on its working image.
struct SearchInput {
  ImagePtr working;
  int target_kb;
  int initial_quality;
  Chroma subsampling;
  const SearchSettings& settings;
  const CancelCheck& cancelled;
};

// The reference: the decision path over one encoding after another, on the calling thread.
TargetSearchResult sequential_search(const SearchInput& in) {
  const QualityChoice choice = search_target_quality(in.target_kb, in.initial_quality, [&](int q) {
    throw_if_cancelled(in.cancelled);
    return measure_size(*in.working, q, in.subsampling, in.settings);
  });
  return {in.working, choice.quality, choice.size_kb, nullptr};
}

// The image's DCT, which does not depend on the quality; none without the memory for it.
std::optional<JpegDct> dct_if_it_fits(const JpegPixels& pixels, Chroma subsampling, int workers) {
  try {
    return forward_dct(pixels, subsampling, workers);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

// One measurement of the parallel search: the encoded length at a quality, from the DCT when there
// is one and otherwise from the pixels. With `keep_limit` above 0, the bytes of an encoding of at
// most that many bytes go to `kept`.
struct ParallelMeasure {
  const SearchInput& in;
  const JpegPixels& pixels;
  const std::optional<JpegDct>& dct;
  std::size_t keep_limit;
  KeptEncodings& kept;

  std::optional<double> operator()(int q, const Measurement& m) const {
    std::optional<std::size_t> length;
    Bytes bytes;
    if (q >= 1 && q <= 100) {
      try {
        length = encoded_length(q, m, keep_limit > 0 ? &bytes : nullptr);
        if (!length) return std::nullopt;
      } catch (const std::runtime_error&) {
        // Let the encoder itself say what is wrong, in its own words.
      }
    }
    if (!length) return measure_size(*in.working, q, in.subsampling, in.settings);
    if (!bytes.empty() && bytes.size() == *length) kept.keep(q, std::move(bytes));
    return static_cast<double>(*length) / 1024.0;
  }

  std::optional<std::size_t> encoded_length(int q, const Measurement& m, Bytes* bytes) const {
    const auto held = [&m](std::size_t b) { m.holds_memory(b); };
    if (dct) return jpeg_encoded_length(*dct, q, &m.stop_flag(), held, bytes, keep_limit);
    return jpeg_encoded_length(pixels, q, in.subsampling, &m.stop_flag(), held, bytes, keep_limit);
  }
};

// The decision path replayed over qualities measured speculatively on several threads.
TargetSearchResult parallel_search(const SearchInput& in, const JpegPixels& pixels) {
  ParallelSearchOptions options;
  options.workers = in.settings.workers > 0 ? in.settings.workers : search_threads();
  // The DCT is made once here, each measurement only quantises and codes it. Without the memory
  // for it, every measurement starts from the pixels.
  throw_if_cancelled(in.cancelled);
  const std::optional<JpegDct> dct = dct_if_it_fits(pixels, in.subsampling, options.workers);
  throw_if_cancelled(in.cancelled);
  options.cancelled = in.cancelled;
  options.memory_budget = search_memory_budget(pixels.width, pixels.height, pixels.bands);
  options.memory_per_measurement =
      dct ? jpeg_dct_encoding_memory(pixels.width, pixels.bands, in.subsampling)
          : jpeg_encoding_memory(pixels.width, pixels.height, pixels.bands, in.subsampling);
  options.memory_grows_with_quality = true;  // a coarser quantiser never packs larger
  // The bytes of a fitting measurement are kept, so that the answer's encoding is never made again.
  // A fitting encoding is at most the target; the encodings being kept and those kept stay within a
  // quarter of the decoded image each.
  const std::size_t decoded = static_cast<std::size_t>(pixels.width) *
                              static_cast<std::size_t>(pixels.height) *
                              static_cast<std::size_t>(pixels.bands);
  const std::size_t target_bytes = in.target_kb > 0 ? static_cast<std::size_t>(in.target_kb) * 1024 : 0;
  const bool keeping =
      target_bytes > 0 && static_cast<std::size_t>(options.workers) * target_bytes <= decoded / 4;
  KeptEncodings kept(decoded / 4);
  const ParallelMeasure measure{in, pixels, dct, keeping ? target_bytes : 0, kept};
  const QualityChoice choice =
      parallel_search_target_quality(in.target_kb, in.initial_quality, measure, options);
  return {in.working, choice.quality, choice.size_kb, kept.find(choice.quality)};
}

}  // namespace

void KeptEncodings::keep(int quality, Bytes bytes) {
  std::lock_guard lock(mutex_);
  auto& slot = kept_[quality];
  if (slot) total_ -= slot->size();
  total_ += bytes.size();
  slot = std::make_shared<const Bytes>(std::move(bytes));
  while (total_ > bound_ && !kept_.empty()) {
    total_ -= kept_.begin()->second->size();
    kept_.erase(kept_.begin());
  }
}

std::shared_ptr<const Bytes> KeptEncodings::find(int quality) const {
  std::lock_guard lock(mutex_);
  const auto it = kept_.find(quality);
  return it == kept_.end() ? nullptr : it->second;
}

std::size_t KeptEncodings::total() const {
  std::lock_guard lock(mutex_);
  return total_;
}

TargetSearchResult search_target_size(const ImagePtr& image, int target_kb, int initial_quality,
                                      Chroma subsampling, const SearchSettings& settings,
                                      const CancelCheck& cancelled) {
  // Every measurement is a JPEG encoding: refuse a picture no JPEG can hold before copying it.
  check_jpeg_dimensions(image->width(), image->height());
  ImagePtr working = (image->mode == "RGBA" || image->mode == "P") ? to_rgb(*image) : copy_image(*image);
  const SearchInput in{std::move(working), target_kb, initial_quality, subsampling, settings, cancelled};
  if (settings.estimator || settings.mode == SearchMode::Sequential) return sequential_search(in);
  VImage holder;
  JpegPixels pixels;
  try {
    pixels = measurement_pixels(*in.working, holder);
  } catch (const std::exception&) {
    // Pixels the encoder cannot take: the reference path fails where and as it always has.
    return sequential_search(in);
  }
  return parallel_search(in, pixels);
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
