/*
 * Carries an image from load through compression to preview, comparison and saving. Loading fills
 * the shared state; a job copied out of it is compressed, encoded and optionally previewed on
 * plain values, and a commit writes the result back. Heavy encoding works on copies taken under
 * the mutex, while previews asked for later are made with the mutex held. The generation counter
 * and the image pointer tie a result to its load. The encoding kept at commit lets the comparison
 * and the save avoid encoding again when format, quality and subsampling match.
 */
#include "controllers/kavro_compressor_controller.h"

#include <cmath>
#include <exception>
#include <filesystem>
#include <thread>

#include "models/image_encoding.h"
#include "util/number_format.h"

namespace fs = std::filesystem;

namespace kavro {

namespace {
// The quality recorded with the result wins; the fallback counts only when there is no record.
// finish_result and comparison_for both fall back to 85, so they ask for the same quality and the
// kept encoding can be recognised.
int found_quality(const std::optional<CompressionInfo>& info, int fallback) {
  return info ? info->optimal_quality : fallback;
}

// Tests identity, not content: both images must share one underlying libvips image. Two separate
// decodes of the same file count as different.
bool same_pixels(const Image& a, const Image& b) { return a.pixels.get_image() == b.pixels.get_image(); }

std::optional<ComparisonInfo> comparison_for(const KAVROProcessor& processor,
                                             const std::optional<std::string>& image_path,
                                             std::optional<std::int64_t> loaded_size,
                                             const ImagePtr& compressed,
                                             const std::optional<CompressionInfo>& info,
                                             OutputFormat output_format, Chroma subsampling,
                                             const std::optional<EncodedOutput>& kept) {
  // A job stores a missing path as an empty string, while the state stores it as nullopt, so both
  // forms have to end here without a comparison.
  if (!image_path || image_path->empty() || !compressed) return std::nullopt;
  const std::int64_t file_size = loaded_size.value_or(0);
  const int quality = found_quality(info, 85);
  // The kept bytes are measured only if they encode this very image with this format, quality and
  // subsampling. Otherwise the image is encoded here just to learn its size, which can be slow.
  const std::int64_t encoded = static_cast<std::int64_t>(
      kept && kept->is_encoding_of(*compressed, output_format, quality, subsampling)
          ? kept->bytes->size()
          : processor.encode_image_bytes(compressed, output_format, quality, subsampling).size());
  // Positive means smaller. From 1000 bytes to 250 gives 75, from 1000 to 1200 gives -20. An
  // unknown or zero original size gives 0 instead of dividing by zero.
  const double reduction =
      file_size > 0 ? static_cast<double>(file_size - encoded) / static_cast<double>(file_size) * 100.0 : 0.0;
  ComparisonInfo c;
  c.original_size_bytes = file_size;
  c.original_size_readable = processor.get_file_size(file_size);
  c.compressed_size_bytes = encoded;
  c.compressed_size_readable = processor.get_file_size(encoded);
  c.reduction_percent = format_fixed(reduction, 1) + "%";
  c.is_larger = encoded > file_size;
  // The word already tells the direction, so growth is shown without its minus sign: -20 becomes
  // "Membesar 20.0%", while reduction_percent keeps the sign.
  c.change_label = c.is_larger ? "Membesar " + format_fixed(std::fabs(reduction), 1) + "%"
                               : "Hemat " + format_fixed(reduction, 1) + "%";
  c.reduction_bytes = file_size - encoded;
  return c;
}

}  // namespace

KAVROCompressorController::KAVROCompressorController() = default;

ControllerState KAVROCompressorController::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

// The caller's pointer shares ownership, so the image stays valid after a later load or reset
// drops it from the state.
ImagePtr KAVROCompressorController::current_image() const {
  std::lock_guard lock(mutex_);
  return state_.current_image;
}
ImagePtr KAVROCompressorController::compressed_image() const {
  std::lock_guard lock(mutex_);
  return state_.compressed_image;
}
std::optional<std::string> KAVROCompressorController::image_path() const {
  std::lock_guard lock(mutex_);
  return state_.image_path;
}
std::optional<ImageInfo> KAVROCompressorController::original_info() const {
  std::lock_guard lock(mutex_);
  return state_.original_info;
}
std::optional<CompressionInfo> KAVROCompressorController::compression_info() const {
  std::lock_guard lock(mutex_);
  return state_.compression_info;
}
std::optional<std::string> KAVROCompressorController::original_size() const {
  std::lock_guard lock(mutex_);
  return state_.original_size;
}
// The format of the last committed result, not of the last request. It changes only in
// commit_compression; a load or a reset leaves it alone.
OutputFormat KAVROCompressorController::output_format() const {
  std::lock_guard lock(mutex_);
  return state_.output_format;
}
Chroma KAVROCompressorController::subsampling() const {
  std::lock_guard lock(mutex_);
  return state_.subsampling;
}
std::uint64_t KAVROCompressorController::generation() const {
  std::lock_guard lock(mutex_);
  return state_.generation;
}

ImageInfo KAVROCompressorController::load_image(const std::string& path) {
  // Decode and measure before touching the state: a failure leaves it exactly as it was.
  ImagePtr image = compressor.load_image(path);
  ImageInfo info = compressor.get_image_info(image);
  const auto bytes = static_cast<std::int64_t>(fs::file_size(fs::path(path)));
  std::string readable = compressor.get_file_size(bytes);

  // Locked only after the slow decoding, so other members are not held up by it. If two loads
  // overlap, the one that gets the lock last stays.
  std::lock_guard lock(mutex_);
  // Advanced under the same lock that swaps the image, so each job prepared before this point is
  // refused at commit.
  ++state_.generation;
  state_.compressed_image.reset();
  state_.compression_info.reset();
  // The encoding and both previews belong to the images being replaced; dropping them also
  // releases the pixels they hold.
  encoded_.reset();
  orig_preview_cache_.reset();
  comp_preview_cache_.reset();
  state_.current_image = std::move(image);
  state_.image_path = path;
  state_.original_info = info;
  state_.original_size = std::move(readable);
  loaded_size_bytes_ = bytes;
  return info;
}

CompressionJob KAVROCompressorController::prepare_compression(const CompressionParams& params) const {
  std::lock_guard lock(mutex_);
  if (!state_.current_image) throw InvalidValueError("Belum ada gambar yang dimuat!");
  CompressionJob job;
  job.image = state_.current_image;
  job.image_path = state_.image_path.value_or("");
  job.original_info = state_.original_info.value_or(ImageInfo{});
  job.loaded_size_bytes = loaded_size_bytes_;
  job.params = params;
  job.generation = state_.generation;

  // Refers to the job's own copy, so the caller's parameters stay as they were given.
  std::optional<int>& target = job.params.target_size_kb;
  if (job.params.output_format == OutputFormat::Png) {
    target.reset();  // PNG output has no target size
  } else if (target && *target != 0 && !job.image_path.empty() && loaded_size_bytes_) {
    // The size is compared as a fraction and cut to whole KB. For a file of 512500 bytes, about
    // 500.49 KB, a target of 600 becomes 500, while a target of 500 is below the size and stays.
    const double size_kb = static_cast<double>(*loaded_size_bytes_) / 1024.0;
    if (*target > size_kb) target = static_cast<int>(std::trunc(size_kb));
  }
  return job;
}

// Takes the job by value because it ends up inside the outcome, where commit_compression later
// reads its generation and image.
CompressionOutcome KAVROCompressorController::run_compression(const KAVROProcessor& processor,
                                                              CompressionJob job,
                                                              const CancelCheck& cancelled) {
  CompressOutput out = processor.compress_image(job.image, job.params, cancelled);
  // A JPEG result is encoded next (the comparison, saving): refuse one no JPEG can hold now, with
  // the reason, rather than at the encoder.
  if (job.params.output_format == OutputFormat::Jpeg)
    check_jpeg_dimensions(out.image->width(), out.image->height());
  CompressionOutcome outcome;
  // The job is moved only now, since the compression and the JPEG check above still read it.
  outcome.job = std::move(job);
  outcome.output = std::move(out);
  return outcome;
}

void KAVROCompressorController::finish_result(const KAVROProcessor& processor, CompressionOutcome& outcome,
                                              std::optional<Size2> preview_box,
                                              const CancelCheck& cancelled) {
  const ImagePtr& result = outcome.output.image;
  // Without a result image the outcome keeps no encoding and no preview.
  if (!result) return;
  const int quality = found_quality(outcome.output.info, 85);
  // The preview and its error are declared outside the block because the thread writes to them by
  // reference; they must outlive the join at the block's end.
  ImagePtr preview;
  std::exception_ptr preview_error;
  {
    std::jthread previewer;
    // When the result shares the loaded image's pixels no thread starts: get_compressed_preview
    // serves such a result from the original's cache.
    if (preview_box && !(outcome.job.image && same_pixels(*result, *outcome.job.image))) {
      previewer = std::jthread([&] {
        try {
          preview = _downscale(result, preview_box->first, preview_box->second);
        } catch (...) {
          // An exception that leaves a thread's function ends the process, so it is carried over
          // and rethrown on the calling thread.
          preview_error = std::current_exception();
        }
      });
    }
    const CompressionParams& params = outcome.job.params;
    // Records the image and settings beside the bytes; later lookups compare against them before
    // reusing the bytes.
    EncodedOutput encoded{result, params.output_format, quality, params.subsampling, nullptr};
    if (params.output_format == OutputFormat::Jpeg && outcome.output.jpeg) {
      encoded.bytes = outcome.output.jpeg;  // the search's own encoding of the result
    } else {
      encoded.bytes = std::make_shared<const Bytes>(
          processor.encode_image_bytes(result, params.output_format, quality, params.subsampling, cancelled));
    }
    outcome.encoded = std::move(encoded);
  }  // the previewer is joined here, also when the encoder throws
  // Read only after the join, when the thread can no longer write it. If the encoder threw, that
  // exception has already left and a preview error is dropped.
  if (preview_error) std::rethrow_exception(preview_error);
  outcome.preview = std::move(preview);
  // The box is kept only together with a preview, since the two become one cache entry at commit.
  outcome.preview_box = outcome.preview ? preview_box : std::nullopt;
}

std::optional<ComparisonInfo> KAVROCompressorController::compare(const KAVROProcessor& processor,
                                                                 const CompressionOutcome& outcome) {
  return comparison_for(processor, outcome.job.image_path, outcome.job.loaded_size_bytes,
                        outcome.output.image, outcome.output.info, outcome.job.params.output_format,
                        outcome.job.params.subsampling, outcome.encoded);
}

std::optional<CompressionResult> KAVROCompressorController::commit_compression(
    const CompressionOutcome& outcome) {
  std::lock_guard lock(mutex_);
  // Stale outcomes leave before the first write. A commit does not advance the generation, so
  // several jobs prepared from the same load can all commit, and the last one replaces the others.
  if (outcome.job.generation != state_.generation || outcome.job.image != state_.current_image)
    return std::nullopt;
  state_.output_format = outcome.job.params.output_format;
  state_.subsampling = outcome.job.params.subsampling;
  state_.compressed_image = outcome.output.image;
  state_.compression_info = outcome.output.info;
  // Cleared first, so that an outcome without a matching encoding cannot leave the previous
  // result's bytes beside the new image.
  encoded_.reset();
  if (outcome.encoded && state_.compressed_image && outcome.encoded->image == state_.compressed_image)
    encoded_ = outcome.encoded;
  comp_preview_cache_.reset();
  // Fills the cache under the box the preview was made for. A later request with that same box is
  // answered at once; any other box makes a new preview.
  if (outcome.preview && outcome.preview_box && state_.compressed_image)
    comp_preview_cache_ =
        PreviewCache{state_.compressed_image, state_.compressed_image->size(), outcome.preview_box->first,
                     outcome.preview_box->second, outcome.preview};
  return CompressionResult{outcome.job.original_info, compressor.get_image_info(state_.compressed_image),
                           outcome.output.info};
}

// Runs all steps on the calling thread and takes the lock only to prepare and to commit. No
// preview box is passed, so the compressed preview is made when first asked for.
CompressionResult KAVROCompressorController::compress_image(const CompressionParams& params) {
  CompressionOutcome outcome = run_compression(compressor, prepare_compression(params));
  finish_result(compressor, outcome);
  auto result = commit_compression(outcome);
  // Reached when another thread loaded or reset between the snapshot and the commit; the finished
  // work is discarded.
  if (!result) throw InvalidValueError("Gambar berubah selama kompresi");
  return *result;
}

CompressionResult KAVROCompressorController::compress_image(std::optional<int> target_size_kb, int quality,
                                                            std::optional<int> max_dimension,
                                                            Chroma subsampling, OutputFormat output_format) {
  return compress_image(CompressionParams{.target_size_kb = target_size_kb,
                                          .quality = quality,
                                          .max_dimension = max_dimension,
                                          .subsampling = subsampling,
                                          .output_format = output_format});
}

// Copies what it needs under one lock, so image, record and encoding come from the same commit,
// then encodes and writes without the lock. The quality argument matters only when the result has
// no record.
SaveResult KAVROCompressorController::save_compressed(const std::string& path, int quality) {
  ImagePtr image;
  std::optional<CompressionInfo> info;
  std::optional<std::string> original_size;
  std::optional<std::int64_t> loaded_size;
  std::optional<std::string> image_path;
  Chroma subsampling;
  std::optional<EncodedOutput> kept;
  {
    std::lock_guard lock(mutex_);
    if (!state_.compressed_image) throw InvalidValueError("Belum ada gambar yang dikompres!");
    image = state_.compressed_image;
    info = state_.compression_info;
    original_size = state_.original_size;
    loaded_size = loaded_size_bytes_;
    image_path = state_.image_path;
    subsampling = state_.subsampling;
    kept = encoded_;
  }
  // The pointer leads into the local copy, which lives until the call returns even if another
  // thread replaces encoded_ meanwhile.
  SaveResult result = compressor.save_compressed(image, path, found_quality(info, quality), subsampling,
                                                 kept ? &*kept : nullptr);
  if (original_size && !original_size->empty()) {
    result.original_size = *original_size;
    const std::int64_t size = (image_path && !image_path->empty()) ? loaded_size.value_or(0) : 0;
    // With no known size the percentage is left as the processor returned it. From 2000000 bytes
    // to 500000 the figure is 75.
    if (size > 0) {
      const double reduction =
          static_cast<double>(size - result.size_bytes) / static_cast<double>(size) * 100.0;
      result.size_reduction = format_fixed(reduction, 1) + "%";
    }
  }
  return result;
}

void KAVROCompressorController::reset() {
  std::lock_guard lock(mutex_);
  // Advanced rather than set back to zero: a restarted counter could match the number in a job
  // that is still running.
  ++state_.generation;
  state_.current_image.reset();
  state_.compressed_image.reset();
  state_.image_path.reset();
  state_.original_info.reset();
  state_.compression_info.reset();
  encoded_.reset();
  state_.original_size.reset();
  loaded_size_bytes_.reset();
  orig_preview_cache_.reset();
  comp_preview_cache_.reset();
}

ImagePtr KAVROCompressorController::_downscale(const ImagePtr& image, int max_width, int max_height) {
  const int w = image->width();
  const int h = image->height();
  // The tighter side decides and 1.0 caps the factor, so small images are not enlarged. 1600x800
  // in a 400x300 box gives min(0.25, 0.375, 1.0) = 0.25, hence 400x200.
  const double scale =
      std::min({static_cast<double>(max_width) / w, static_cast<double>(max_height) / h, 1.0});
  if (scale >= 1.0) return copy_image(*image);
  // Truncation can reach zero on very thin images: 4000x2 scaled by 0.1 has a height of 0.2, which
  // is raised to 1 so the resize gets a valid size.
  const int nw = std::max(1, static_cast<int>(w * scale));
  const int nh = std::max(1, static_cast<int>(h * scale));
  return derived_image(lanczos_resize(image->pixels, nw, nh));
}

// Call with mutex_ held, because the cache passed in is guarded by it. Each cache holds one entry,
// so asking for a different box replaces it and alternating between two boxes resizes every time.
ImagePtr KAVROCompressorController::preview_of(const ImagePtr& source, std::optional<PreviewCache>& cache,
                                               int max_width, int max_height) {
  // Matches by pointer. The entry keeps its source alive, so a newer image cannot turn up at the
  // same address and be mistaken for it.
  if (cache && cache->source == source && cache->source_size == source->size() &&
      cache->max_width == max_width && cache->max_height == max_height)
    return cache->preview;
  ImagePtr preview = _downscale(source, max_width, max_height);
  cache = PreviewCache{source, source->size(), max_width, max_height, preview};
  return preview;
}

// Null when nothing is loaded. On a cache miss the downscaling happens under the lock, and other
// members wait for it.
ImagePtr KAVROCompressorController::get_preview(int max_width, int max_height) {
  std::lock_guard lock(mutex_);
  if (!state_.current_image) return nullptr;
  return preview_of(state_.current_image, orig_preview_cache_, max_width, max_height);
}

// Null until a result is committed, and again after a load or a reset.
ImagePtr KAVROCompressorController::get_compressed_preview(int max_width, int max_height) {
  std::lock_guard lock(mutex_);
  if (!state_.compressed_image) return nullptr;
  // The loaded image's own pixels: the same thumbnail as the original pane's.
  if (state_.current_image && same_pixels(*state_.compressed_image, *state_.current_image))
    return preview_of(state_.current_image, orig_preview_cache_, max_width, max_height);
  return preview_of(state_.compressed_image, comp_preview_cache_, max_width, max_height);
}

// Copies the fields under one lock and measures after releasing it, because comparison_for may
// have to encode the whole image.
std::optional<ComparisonInfo> KAVROCompressorController::get_comparison_info() const {
  std::optional<std::string> path;
  std::optional<std::int64_t> loaded;
  ImagePtr compressed;
  std::optional<CompressionInfo> info;
  OutputFormat fmt;
  Chroma sub;
  std::optional<EncodedOutput> kept;
  {
    std::lock_guard lock(mutex_);
    path = state_.image_path;
    loaded = loaded_size_bytes_;
    compressed = state_.compressed_image;
    info = state_.compression_info;
    fmt = state_.output_format;
    sub = state_.subsampling;
    kept = encoded_;
  }
  return comparison_for(compressor, path, loaded, compressed, info, fmt, sub, kept);
}

std::string KAVROCompressorController::format_size(std::int64_t size_bytes) const {
  return compressor.get_file_size(size_bytes);
}

}  // namespace kavro
