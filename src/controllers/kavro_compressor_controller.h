#pragma once
// KAVROCompressorController: the window's way into the compression core. It holds the loaded image
// and the last compression result, clamps targets to the loaded file's size, measures the saving,
// makes the previews and the before/after comparison.
//
// Threading contract
// - Every public member is safe to call from any thread: the state sits behind one mutex, and
//   images are immutable. Each getter reads one value under the lock; a reader that needs several
//   takes state(), all of them read under one lock, so that no load, reset or commit can fall
//   between two of them.
// - A compression is split in three steps so that it can run off the UI thread without holding
//   the lock and without touching the controller while it works:
//     prepare_compression()  snapshots the image, its path, its recorded size, the parameters (with
//                            the target settled) and the state generation (throws "Belum ada
//                            gambar yang dimuat!");
//     run_compression()      is static and pure: processor + snapshot in, result out (any thread);
//     commit_compression()   stores image, record, output format and subsampling in one step, only
//                            when no load or reset happened since the snapshot; returns false and
//                            changes nothing when the snapshot is stale.
//   compress_image() is the three in a row.
// - load_image() and reset() advance the state generation, so a result computed for an earlier
//   image can never be committed beside a later one.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "models/choices.h"
#include "models/kavro_processor.h"

namespace kavro {

// The before/after figures the window shows.
struct ComparisonInfo {
  std::int64_t original_size_bytes = 0;
  std::string original_size_readable;
  std::int64_t compressed_size_bytes = 0;
  std::string compressed_size_readable;
  std::string reduction_percent;
  bool is_larger = false;
  std::string change_label;
  std::int64_t reduction_bytes = 0;
};

struct CompressionResult {
  ImageInfo original;
  ImageInfo compressed;
  CompressionInfo compression_info;
};

// A compression ready to run off the UI thread: what it works on, snapshotted from the controller,
// and what it was asked for.
struct CompressionJob {
  ImagePtr image;
  std::string image_path;
  ImageInfo original_info;
  std::optional<std::int64_t> loaded_size_bytes;
  // As asked for, with the target settled: PNG output drops it, and a target above the loaded
  // file's size is cut to that size in whole KB.
  CompressionParams params;
  std::uint64_t generation = 0;
};

struct CompressionOutcome {
  CompressionJob job;
  CompressOutput output;
  // Made by finish_result: the result's one output encoding (the comparison and the save use it)
  // and, when asked for, its preview at `preview_box`.
  std::optional<EncodedOutput> encoded;
  ImagePtr preview;
  std::optional<Size2> preview_box;
};

// The controller's state at one moment, every field read under the same lock.
struct ControllerState {
  ImagePtr current_image;
  ImagePtr compressed_image;
  std::optional<std::string> image_path;
  std::optional<ImageInfo> original_info;
  std::optional<CompressionInfo> compression_info;
  std::optional<std::string> original_size;
  OutputFormat output_format = OutputFormat::Jpeg;
  Chroma subsampling = Chroma::Subsampled420;
  // The generation that the next prepared job will carry.
  std::uint64_t generation = 0;
};

class KAVROCompressorController {
 public:
  KAVROCompressorController();

  KAVROProcessor compressor;

  // The whole state at once.
  ControllerState state() const;
  // One value of the state each.
  ImagePtr current_image() const;
  ImagePtr compressed_image() const;
  std::optional<std::string> image_path() const;
  std::optional<ImageInfo> original_info() const;
  std::optional<CompressionInfo> compression_info() const;
  std::optional<std::string> original_size() const;
  OutputFormat output_format() const;
  Chroma subsampling() const;

  // Decodes the file first; only a successful load replaces the image, its path, records and size
  // and forgets the earlier result and previews. A failed load leaves everything as it was.
  ImageInfo load_image(const std::string& path);

  CompressionResult compress_image(const CompressionParams& params);
  // The same, with the choices given one by one.
  CompressionResult compress_image(std::optional<int> target_size_kb = std::nullopt, int quality = 85,
                                   std::optional<int> max_dimension = std::nullopt,
                                   Chroma subsampling = Chroma::Subsampled420,
                                   OutputFormat output_format = OutputFormat::Jpeg);

  CompressionJob prepare_compression(const CompressionParams& params) const;
  static CompressionOutcome run_compression(const KAVROProcessor& processor, CompressionJob job,
                                            const CancelCheck& cancelled = {});
  // Encodes the result once in its output format and, when `preview_box` is given and the result is
  // not the loaded image's own pixels (whose preview the original pane already has), makes its
  // preview beside the encoding on a second thread. Worker thread; throws what the encoder throws,
  // CancelledError when `cancelled` turns true during a PNG encoding.
  static void finish_result(const KAVROProcessor& processor, CompressionOutcome& outcome,
                            std::optional<Size2> preview_box = std::nullopt,
                            const CancelCheck& cancelled = {});
  // The comparison record for an outcome, computed without the controller (worker thread); it
  // measures the outcome's kept encoding when there is one.
  static std::optional<ComparisonInfo> compare(const KAVROProcessor& processor,
                                               const CompressionOutcome& outcome);
  // Returns the compression result, or nothing when the outcome is stale. Keeps the outcome's
  // encoding and preview for the save, the comparison and the compressed preview.
  std::optional<CompressionResult> commit_compression(const CompressionOutcome& outcome);
  // The generation that the next prepared job will carry.
  std::uint64_t generation() const;

  SaveResult save_compressed(const std::string& path, int quality = 85);
  void reset();

  ImagePtr get_preview(int max_width = 400, int max_height = 300);
  // The result's preview; a result that is the loaded image's own pixels shows the original's.
  ImagePtr get_compressed_preview(int max_width = 400, int max_height = 300);
  std::optional<ComparisonInfo> get_comparison_info() const;
  std::string format_size(std::int64_t size_bytes) const;
  static ImagePtr _downscale(const ImagePtr& image, int max_width, int max_height);

 private:
  struct PreviewCache {
    ImagePtr source;
    Size2 source_size;
    int max_width = 0;
    int max_height = 0;
    ImagePtr preview;
  };
  ImagePtr preview_of(const ImagePtr& source, std::optional<PreviewCache>& cache, int max_width,
                      int max_height);

  mutable std::mutex mutex_;
  // Guarded by mutex_; state() hands out a copy.
  ControllerState state_;
  std::optional<PreviewCache> orig_preview_cache_;
  std::optional<PreviewCache> comp_preview_cache_;
  // The committed result's output encoding.
  std::optional<EncodedOutput> encoded_;
  // Byte size of the loaded file, measured when it was loaded.
  std::optional<std::int64_t> loaded_size_bytes_;
};

}  // namespace kavro
