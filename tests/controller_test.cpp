/*
 * Drives the controller through loading, compressing, comparing, previewing, saving and resetting,
 * with real image files in a temporary folder. A load sets the baseline byte count that later
 * savings are measured against, a compression adds a result to it, and a reset drops both. The
 * tests read the outcome from state() snapshots and work out expected sizes and percentages on
 * their own. Much of the weight lies on what must not change: a failed load, a failed compression
 * or an outdated outcome leaves the earlier state in place. The last test repeats the loads and
 * compressions while a second thread reads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <thread>

#include "controllers/kavro_compressor_controller.h"
#include "core_fixtures.h"

using namespace kavro;
using namespace kavro::testing;
using vips::VImage;
namespace fs = std::filesystem;

namespace {

// The saving figure worked out here, from the two byte counts: (loaded - result) / loaded, one decimal.
std::string percent(std::int64_t loaded, std::int64_t result) {
  char buf[32];
  // Negative when the result is larger: percent(1000, 1250) gives "-25.0%". The loaded count must
  // not be zero.
  std::snprintf(buf, sizeof buf, "%.1f%%",
                static_cast<double>(loaded - result) * 100.0 / static_cast<double>(loaded));
  return buf;
}

// Each test gets its own controller and folder, so no state or file carries over from one to the
// next.
class ControllerTest : public ::testing::Test {
 protected:
  KAVROCompressorController c;
  TempDir dir;

  // The quality steers the size of the source: a high one leaves room for a saving, a low one such
  // as 10 makes a later result come out larger.
  std::string photo_jpeg(const std::string& name, int w = 320, int h = 240, int q = 95) {
    std::string path = dir.file(name);
    photo_like(w, h).jpegsave(path.c_str(), VImage::option()->set("Q", q));
    return path;
  }
};

}  // namespace

TEST_F(ControllerTest, StartsEmpty) {
  const ControllerState s = c.state();
  EXPECT_FALSE(s.current_image);
  EXPECT_FALSE(s.compressed_image);
  EXPECT_FALSE(s.image_path);
  EXPECT_FALSE(s.original_info);
  EXPECT_FALSE(s.compression_info);
  EXPECT_FALSE(s.original_size);
  EXPECT_EQ(s.output_format, OutputFormat::Jpeg);
  EXPECT_EQ(s.subsampling, Chroma::Subsampled420);
  EXPECT_EQ(s.generation, 0u);
  // Each getter reads the same state.
  EXPECT_FALSE(c.current_image());
  EXPECT_FALSE(c.compressed_image());
  EXPECT_EQ(c.output_format(), OutputFormat::Jpeg);
  EXPECT_EQ(c.subsampling(), Chroma::Subsampled420);
  // With nothing loaded, previews and the comparison come back empty instead of throwing, unlike
  // compressing and saving in the next test.
  EXPECT_FALSE(c.get_preview(420, 195));
  EXPECT_FALSE(c.get_comparison_info());
}

TEST_F(ControllerTest, CompressBeforeLoadIsRefusedAndChangesNothing) {
  // Chroma and format both differ from the starting values, so settings stored ahead of the
  // refusal would show up in the state read below.
  EXPECT_EQ(message_of([&] {
              c.compress_image(std::nullopt, 85, std::nullopt, Chroma::Full444, OutputFormat::Png);
            }),
            "Belum ada gambar yang dimuat!");
  const ControllerState s = c.state();
  EXPECT_EQ(s.output_format, OutputFormat::Jpeg);
  EXPECT_EQ(s.subsampling, Chroma::Subsampled420);
  EXPECT_EQ(message_of([&] { c.save_compressed(dir.file("x.jpg")); }), "Belum ada gambar yang dikompres!");
}

TEST_F(ControllerTest, LoadCompressCompareSaveReset) {
  const std::string src = photo_jpeg("in.jpg");
  // Taken from the disk here, apart from the controller, and used as the baseline for every saving
  // figure in this test.
  const auto src_bytes = static_cast<std::int64_t>(fs::file_size(src));
  ImageInfo info = c.load_image(src);
  EXPECT_EQ(info.format, "JPEG");
  EXPECT_EQ(info.mode, "RGB");
  const ControllerState loaded = c.state();
  EXPECT_EQ(loaded.original_size, c.compressor.get_file_size(src_bytes));
  EXPECT_EQ(loaded.image_path, src);
  EXPECT_EQ(loaded.original_info, info);
  EXPECT_FALSE(loaded.compressed_image);
  // The single getters read the same values.
  EXPECT_EQ(c.original_size(), loaded.original_size);
  EXPECT_EQ(c.image_path(), loaded.image_path);
  EXPECT_EQ(c.original_info(), loaded.original_info);
  EXPECT_EQ(c.current_image(), loaded.current_image);

  // The window's format name is read at the edge: "jpeg" is JPEG.
  CompressionResult r =
      c.compress_image(std::nullopt, 60, std::nullopt, Chroma::Full444, output_format_named("jpeg"));
  EXPECT_EQ(r.original, info);
  // The result's record does not carry the chosen format, even though JPEG was asked for; that
  // choice is found in the state's output_format.
  EXPECT_EQ(r.compressed.format, "Unknown");
  EXPECT_EQ(r.compression_info.optimal_quality, 60);
  const ControllerState compressed = c.state();
  EXPECT_EQ(compressed.output_format, OutputFormat::Jpeg);
  EXPECT_EQ(compressed.subsampling, Chroma::Full444);
  EXPECT_EQ(compressed.compression_info, r.compression_info);
  // Committing a result leaves the generation alone. Were it to go up here, it would no longer
  // tell a change of image from a new result for the same image.
  EXPECT_EQ(compressed.generation, loaded.generation);
  EXPECT_EQ(c.output_format(), compressed.output_format);
  EXPECT_EQ(c.subsampling(), compressed.subsampling);
  EXPECT_EQ(c.compression_info(), compressed.compression_info);
  EXPECT_EQ(c.compressed_image(), compressed.compressed_image);

  auto cmp = c.get_comparison_info();
  ASSERT_TRUE(cmp);
  // Encoding the result again with the same settings must give the same bytes each time. The
  // comparison's size and the saved file are both held against this one buffer.
  const Bytes expected =
      c.compressor.encode_image_bytes(c.compressed_image(), OutputFormat::Jpeg, 60, Chroma::Full444);
  EXPECT_EQ(cmp->original_size_bytes, src_bytes);
  EXPECT_EQ(cmp->compressed_size_bytes, static_cast<std::int64_t>(expected.size()));
  EXPECT_EQ(cmp->compressed_size_readable, c.format_size(cmp->compressed_size_bytes));
  EXPECT_EQ(cmp->reduction_bytes, src_bytes - cmp->compressed_size_bytes);
  EXPECT_FALSE(cmp->is_larger);
  EXPECT_EQ(cmp->reduction_percent, percent(src_bytes, cmp->compressed_size_bytes));
  EXPECT_EQ(cmp->change_label, "Hemat " + percent(src_bytes, cmp->compressed_size_bytes));

  const std::string out = dir.file("out.jpg");
  SaveResult s = c.save_compressed(out, 10);  // the found quality wins over the caller's
  // Byte for byte, so the size shown in the comparison before saving is the size that ends up on
  // the disk.
  EXPECT_EQ(read_file(out), bytes_str(expected));
  EXPECT_EQ(s.quality, 60);
  EXPECT_EQ(s.size_bytes, cmp->compressed_size_bytes);
  EXPECT_EQ(s.original_size, c.original_size());
  ASSERT_TRUE(s.size_reduction);
  EXPECT_EQ(*s.size_reduction, percent(src_bytes, s.size_bytes));

  c.reset();
  const ControllerState after = c.state();
  EXPECT_FALSE(after.current_image);
  EXPECT_FALSE(after.compressed_image);
  EXPECT_FALSE(after.image_path);
  EXPECT_FALSE(after.original_info);
  EXPECT_FALSE(after.compression_info);
  EXPECT_FALSE(after.original_size);
  // The counter moves on instead of going back to 0; otherwise a job prepared before the reset
  // could match a later state.
  EXPECT_GT(after.generation, compressed.generation);
  EXPECT_FALSE(c.get_preview(420, 195));
  EXPECT_FALSE(c.get_compressed_preview(420, 195));
  EXPECT_FALSE(c.get_comparison_info());
  // A reset drops the image and its result but keeps the output choices: the chroma is still the
  // Full444 of the last compression, not the Subsampled420 of a new controller.
  EXPECT_EQ(after.output_format, OutputFormat::Jpeg);
  EXPECT_EQ(after.subsampling, Chroma::Full444);
  EXPECT_EQ(message_of([&] { c.save_compressed(out); }), "Belum ada gambar yang dikompres!");
  EXPECT_EQ(message_of([&] { c.compress_image(); }), "Belum ada gambar yang dimuat!");
}

TEST_F(ControllerTest, FailedLoadKeepsEverything) {
  c.load_image(photo_jpeg("a.jpg"));
  c.compress_image(std::nullopt, 70);
  const ControllerState before = c.state();
  // Fetched before the failing loads, so the check further down can tell whether the cached
  // thumbnail survived them.
  ImagePtr preview = c.get_preview(420, 195);
  write_file(dir.file("broken.png"), "nope");
  // One file with bytes that are no image and two paths that were never written; each must end in
  // a KavroError.
  for (const std::string& bad : {dir.file("broken.png"), dir.file("missing.jpg"), dir.file("x.txt")})
    EXPECT_THROW(c.load_image(bad), KavroError) << bad;
  const ControllerState after = c.state();
  // The same image objects are expected, not merely equal pixels.
  EXPECT_EQ(after.current_image, before.current_image);
  EXPECT_EQ(after.compressed_image, before.compressed_image);
  EXPECT_EQ(after.image_path, dir.file("a.jpg"));
  EXPECT_EQ(after.compression_info, before.compression_info);
  EXPECT_EQ(after.generation, before.generation);
  EXPECT_EQ(c.get_preview(420, 195), preview);
  // The result from before the failed loads can still be saved.
  EXPECT_NO_THROW(c.save_compressed(dir.file("still.jpg")));
}

TEST_F(ControllerTest, SavingOverTheLoadedFileReportsTheRealSaving) {
  const std::string src = photo_jpeg("same.jpg", 320, 240, 98);
  c.load_image(src);
  c.compress_image(std::nullopt, 40);
  const auto cmp = c.get_comparison_info();
  // This overwrites the very file the saving is measured against. A baseline read from the disk
  // after the write would compare the new file with itself and report "0.0%"; the byte count kept
  // from loading avoids that.
  SaveResult s = c.save_compressed(src);
  ASSERT_TRUE(s.size_reduction);
  EXPECT_EQ(*s.size_reduction, cmp->reduction_percent);
  EXPECT_NE(*s.size_reduction, "0.0%");
}

TEST_F(ControllerTest, ASourceDeletedAfterLoadingStillCompressesAndSaves) {
  const std::string src = photo_jpeg("gone.jpg");
  const auto bytes = static_cast<std::int64_t>(fs::file_size(src));
  c.load_image(src);
  // From here on, the pixels and the original byte count can only come from what the controller
  // kept when it loaded the file.
  fs::remove(src);
  EXPECT_NO_THROW(c.compress_image(50, 85));
  auto cmp = c.get_comparison_info();
  ASSERT_TRUE(cmp);
  EXPECT_EQ(cmp->original_size_bytes, bytes);
  SaveResult s = c.save_compressed(dir.file("kept.jpg"));
  EXPECT_TRUE(s.size_reduction);
}

TEST_F(ControllerTest, TargetSettling) {
  // A JPEG padded after its end marker to exactly `bytes`.
  auto padded = [&](const std::string& name, std::size_t bytes) {
    std::string src = photo_jpeg(name, 200, 150, 80);
    std::string data = read_file(src);
    // Growing the data only appends zero bytes after the image. Had the JPEG been larger than
    // asked, the resize would cut into it instead.
    EXPECT_LT(data.size(), bytes);
    data.resize(bytes, '\0');
    write_file(src, data);
    return src;
  };
  // The job for a target and an output format, every other choice its default.
  auto prepare = [&](std::optional<int> target, OutputFormat format) {
    CompressionParams params;
    params.target_size_kb = target;
    params.output_format = format;
    return c.prepare_compression(params);
  };
  // 150,100 bytes are 146.58 KB: a larger target is cut to 146, never rounded up to 147.
  c.load_image(padded("pad_up.jpg", 150100));
  for (int target : {147, 148, 1000}) {
    EXPECT_EQ(prepare(target, OutputFormat::Jpeg).params.target_size_kb, 146) << target;
  }
  // 150,000 bytes are 146.48 KB.
  const std::string src = padded("pad.jpg", 150000);
  c.load_image(src);
  // An empty settled value means the job carries no size target at all.
  struct Case {
    std::optional<int> target;
    std::string format;
    std::optional<int> settled;
  };
  // The file holds 146 whole kilobytes, so 147 is cut to 146 while 146 and 50 stay. A target of 0
  // remains 0 and is not taken for "no target". PNG output drops the target, even a reachable one.
  const std::vector<Case> cases{{147, "JPEG", 146},
                                {146, "JPEG", 146},
                                {50, "JPEG", 50},
                                {0, "JPEG", 0},
                                {std::nullopt, "JPEG", std::nullopt},
                                {50, "png", std::nullopt}};
  for (const auto& k : cases) {
    CompressionJob job = prepare(k.target, output_format_named(k.format));
    // The -1 only stands for "no target" in the failure message.
    EXPECT_EQ(job.params.target_size_kb, k.settled) << k.target.value_or(-1) << " " << k.format;
  }
  EXPECT_EQ(prepare(50, output_format_named("png")).params.output_format, OutputFormat::Png);
  EXPECT_EQ(prepare(50, output_format_named("")).params.output_format, OutputFormat::Jpeg);
}

TEST_F(ControllerTest, TinyFileClampsAnyTargetToNone) {
  const std::string src = dir.file("tiny.png");
  photo_like(4, 4).pngsave(src.c_str());
  // Under 1024 bytes the file has 0 whole kilobytes, so cutting 500 down to its size leaves
  // nothing to aim for and the target is removed.
  ASSERT_LT(fs::file_size(src), 1024u);
  c.load_image(src);
  CompressionResult r = c.compress_image(500, 85);
  EXPECT_FALSE(r.compression_info.target_size_kb.has_value());
}

TEST_F(ControllerTest, PngOutputEncodesPngInTheComparison) {
  c.load_image(photo_jpeg("p.jpg", 64, 48));
  // The target of 100 is given on purpose: PNG output must ignore it, as the empty target_size_kb
  // below shows.
  c.compress_image(100, 85, std::nullopt, Chroma::Subsampled420, output_format_named("png"));
  const ControllerState s = c.state();
  EXPECT_EQ(s.output_format, OutputFormat::Png);
  EXPECT_FALSE(s.compression_info->target_size_kb.has_value());
  auto cmp = c.get_comparison_info();
  EXPECT_EQ(cmp->compressed_size_bytes,
            static_cast<std::int64_t>(
                c.compressor.encode_image_bytes(s.compressed_image, OutputFormat::Png).size()));
}

TEST_F(ControllerTest, ALargerResultIsReportedAsGrowth) {
  // A source saved at quality 10 and encoded again at quality 100 without chroma subsampling needs
  // more bytes than it started with.
  c.load_image(photo_jpeg("small.jpg", 200, 150, 10));
  c.compress_image(std::nullopt, 100, std::nullopt, Chroma::Full444);
  auto cmp = c.get_comparison_info();
  ASSERT_TRUE(cmp);
  EXPECT_TRUE(cmp->is_larger);
  const auto loaded = static_cast<std::int64_t>(fs::file_size(dir.file("small.jpg")));
  const std::string expected = percent(loaded, cmp->compressed_size_bytes);
  // Guards the substr(1) below, which strips the minus sign: the percentage keeps it, while the
  // label says it in words, so "-25.0%" becomes "Membesar 25.0%".
  ASSERT_EQ(expected[0], '-');
  EXPECT_EQ(cmp->reduction_percent, expected);
  EXPECT_EQ(cmp->change_label, "Membesar " + expected.substr(1));
  EXPECT_LT(cmp->reduction_bytes, 0);
  SaveResult s = c.save_compressed(dir.file("big.jpg"));
  ASSERT_TRUE(s.size_reduction);
  EXPECT_EQ(*s.size_reduction, percent(loaded, s.size_bytes));
}

TEST_F(ControllerTest, TwoCompressionsInARowAndAFailedOneKeepsTheFirst) {
  c.load_image(photo_jpeg("two.jpg"));
  CompressionResult first = c.compress_image(std::nullopt, 80);
  ImagePtr first_img = c.compressed_image();
  // The longer side is limited to 100, so 320x240 shrinks by 100/320 to 100x75. Both results must
  // name the loaded image as their original, not the first result.
  CompressionResult second = c.compress_image(std::nullopt, 30, 100);
  EXPECT_EQ(first.original, second.original);
  EXPECT_NE(c.compressed_image(), first_img);
  EXPECT_EQ(c.compressed_image()->size(), (Size2{100, 75}));

  // A failing compression (the estimator throws) changes nothing, output settings included.
  ImagePtr kept = c.compressed_image();
  // Swaps the estimator for one that throws, so the compression fails partway, after a good result
  // is already in the state.
  c.compressor.set_size_estimator(
      [](const Image&, int, Chroma) -> double { throw std::runtime_error("encoder boom"); });
  EXPECT_EQ(message_of([&] { c.compress_image(50, 85, std::nullopt, Chroma::Full444, OutputFormat::Jpeg); }),
            "encoder boom");
  const ControllerState s = c.state();
  EXPECT_EQ(s.compressed_image, kept);
  // Still the settings of the second compression: the failed call asked for Full444 and must not
  // have stored it, and the quality remains 30.
  EXPECT_EQ(s.subsampling, Chroma::Subsampled420);
  EXPECT_EQ(s.compression_info->optimal_quality, 30);
}

TEST_F(ControllerTest, AStaleOutcomeIsNotCommitted) {
  c.load_image(photo_jpeg("a.jpg"));
  const CompressionParams params{.target_size_kb = std::nullopt,
                                 .quality = 50,
                                 .max_dimension = std::nullopt,
                                 .subsampling = Chroma::Full444,
                                 .output_format = OutputFormat::Jpeg};
  // The three steps that can run apart: prepare_compression takes a job from the current state,
  // run_compression is static and works from the job and a compressor alone, and
  // commit_compression stores the outcome only if the state has not moved on meanwhile.
  CompressionJob job = c.prepare_compression(params);
  CompressionOutcome outcome = KAVROCompressorController::run_compression(c.compressor, job);
  // Loading another image between run and commit makes the outcome outdated. The commit returns
  // false, and neither the result nor the Full444 of its parameters reaches the state.
  c.load_image(photo_jpeg("b.jpg", 100, 80));
  EXPECT_FALSE(c.commit_compression(outcome));
  const ControllerState s = c.state();
  EXPECT_FALSE(s.compressed_image);
  EXPECT_EQ(s.subsampling, Chroma::Subsampled420);

  CompressionJob job2 = c.prepare_compression(params);
  CompressionOutcome outcome2 = KAVROCompressorController::run_compression(c.compressor, job2);
  // A reset outdates a finished outcome just as a new load does.
  c.reset();
  EXPECT_FALSE(c.commit_compression(outcome2));

  c.load_image(dir.file("b.jpg"));
  CompressionJob job3 = c.prepare_compression(params);
  CompressionOutcome outcome3 = KAVROCompressorController::run_compression(c.compressor, job3);
  // Worked out from the outcome before it is committed, and it must agree with what
  // get_comparison_info reports afterwards.
  auto cmp = KAVROCompressorController::compare(c.compressor, outcome3);
  ASSERT_TRUE(c.commit_compression(outcome3));
  EXPECT_EQ(c.get_comparison_info()->compressed_size_bytes, cmp->compressed_size_bytes);
}

TEST_F(ControllerTest, PreviewCacheAndSizes) {
  // The width decides the scale: 420/541 is about 0.776, less than 195/100. The sides are cut
  // down, not rounded: 77.6 becomes 77, and a width that lands just below 420 in floating point
  // becomes 419.
  c.load_image(photo_jpeg("p.jpg", 541, 100));
  ImagePtr p1 = c.get_preview(420, 195);
  EXPECT_EQ(p1->size(), (Size2{419, 77}));
  EXPECT_EQ(c.get_preview(420, 195), p1);
  ImagePtr p2 = c.get_preview(200, 100);
  EXPECT_NE(p2, p1);
  EXPECT_NE(c.get_preview(420, 195), p1);  // alternating boxes rebuild

  // An image that already fits gives a copy, never the source itself.
  c.load_image(photo_jpeg("small.jpg", 100, 50));
  ImagePtr fit = c.get_preview(420, 195);
  EXPECT_NE(fit, c.current_image());
  EXPECT_EQ(fit->size(), (Size2{100, 50}));
  EXPECT_EQ(c.get_preview(420, 195), fit);

  // The compressed preview follows each new result; a result that is the loaded image's own pixels
  // shows the original's thumbnail.
  EXPECT_FALSE(c.get_compressed_preview(420, 195));
  c.compress_image(std::nullopt, 50);
  EXPECT_EQ(c.get_compressed_preview(420, 195), fit);
  // A limit of 60 gives the result pixels of its own, 60x30, so it can no longer share the
  // original's thumbnail.
  c.compress_image(std::nullopt, 40, 60);
  ImagePtr cp1 = c.get_compressed_preview(420, 195);
  EXPECT_NE(cp1, fit);
  EXPECT_EQ(cp1->size(), (Size2{60, 30}));
  // Same preview box, new result: a cache keyed on the box alone would still return the 60x30
  // thumbnail here.
  c.compress_image(std::nullopt, 40, 80);
  EXPECT_EQ(c.get_compressed_preview(420, 195)->size(), (Size2{80, 40}));
}

TEST_F(ControllerTest, DownscaleNeverBelowOnePixel) {
  // The scale is 420/10000 = 0.042, which makes the height 0.42; cut down that would be 0, so it
  // is held at 1.
  ImagePtr thin =
      make_image(VImage::black(10000, 10, VImage::option()->set("bands", 3)).cast(VIPS_FORMAT_UCHAR));
  EXPECT_EQ(KAVROCompressorController::_downscale(thin, 420, 195)->size(), (Size2{420, 1}));
}

TEST_F(ControllerTest, ConcurrentReadersSeeConsistentState) {
  // Two files of different sizes and shapes; every (file, quality) pair gives its own record.
  const std::vector<std::string> files{photo_jpeg("t.jpg", 160, 120, 95), photo_jpeg("u.jpg", 120, 160, 60)};
  // Two qualities that happen to give the same pair of sizes may share an entry, since the
  // percentage follows from those two numbers.
  std::map<std::pair<std::int64_t, std::int64_t>, std::string> records;  // (loaded, result) -> percent
  for (const auto& f : files) {
    // A separate controller used by this thread alone, so the expected records are complete before
    // the reader starts.
    KAVROCompressorController other;
    other.load_image(f);
    // The same ten qualities, 30 to 39, that the writing loop below uses; one outside this range
    // would be reported as an unknown record.
    for (int q = 30; q < 40; ++q) {
      other.compress_image(std::nullopt, q);
      const auto cmp = other.get_comparison_info();
      records[{cmp->original_size_bytes, cmp->compressed_size_bytes}] = cmp->reduction_percent;
    }
  }
  // Each file's shape and readable size.
  const std::map<std::string, std::pair<Size2, std::string>> shapes{
      {files[0], {{160, 120}, c.format_size(static_cast<std::int64_t>(fs::file_size(files[0])))}},
      {files[1], {{120, 160}, c.format_size(static_cast<std::int64_t>(fs::file_size(files[1])))}}};
  std::atomic<bool> stop{false};
  // Counts the comparisons the reader has looked at, so the test cannot pass without any.
  std::atomic<int> seen{0};
  // The checks inside are the non-fatal kind. A fatal one would return from the thread early, seen
  // could stay below 5, and the main thread would wait for ever.
  std::thread reader([&] {
    while (!stop) {
      // One snapshot: the image, its path, record and size describe one file, and a result
      // belongs to that image.
      const ControllerState s = c.state();
      if (s.current_image && s.image_path && s.original_info) {
        const auto shape = shapes.find(*s.image_path);
        if (shape == shapes.end()) {
          ADD_FAILURE() << "no such file: " << *s.image_path;
        } else {
          EXPECT_EQ(s.current_image->size(), shape->second.first);
          EXPECT_EQ((Size2{s.original_info->width, s.original_info->height}), shape->second.first);
          EXPECT_EQ(s.original_size, shape->second.second);
        }
      } else if (s.current_image) {
        ADD_FAILURE() << "an image without its path or record";
      }
      // The result image and its record appear and disappear together.
      EXPECT_EQ(s.compressed_image != nullptr, s.compression_info.has_value());
      if (s.compression_info) {
        // The two files have different shapes, so a result left over from the other file would be
        // caught by its original size.
        EXPECT_TRUE(s.current_image && s.compression_info->original_size == s.current_image->size());
      }
      // A second read, which may already describe a later state than the snapshot above; the
      // checks below therefore compare it with the prepared records and not with s.
      const auto cmp = c.get_comparison_info();
      if (!cmp) continue;
      ++seen;
      // One file and one result of it, never a loaded size of one and a result of the other.
      const auto it = records.find({cmp->original_size_bytes, cmp->compressed_size_bytes});
      if (it == records.end()) {
        ADD_FAILURE() << "no file has this record: " << cmp->original_size_bytes << " / "
                      << cmp->compressed_size_bytes;
      } else {
        EXPECT_EQ(cmp->reduction_percent, it->second);
      }
      EXPECT_EQ(cmp->reduction_bytes, cmp->original_size_bytes - cmp->compressed_size_bytes);
      EXPECT_EQ(cmp->original_size_readable, c.format_size(cmp->original_size_bytes));
      EXPECT_EQ(cmp->compressed_size_readable, c.format_size(cmp->compressed_size_bytes));
      // May be empty again by now, if a load came in since the comparison was read.
      if (ImagePtr img = c.compressed_image()) {
        EXPECT_GT(img->width(), 0);
      }
    }
  });
  // Even rounds load a file, taking turns: 0 loads the first, 2 the second, 4 the first again. Odd
  // rounds compress the same image once more, so the reader meets new images as well as new
  // results for an old one.
  for (int i = 0; i < 40; ++i) {
    if (i % 2 == 0) c.load_image(files[static_cast<std::size_t>(i / 2) % 2]);
    c.compress_image(std::nullopt, 30 + i % 10);
  }
  // The last state stays on show until the reader has looked at it.
  while (seen.load() < 5) std::this_thread::yield();
  stop = true;
  // The reader uses this function's locals by reference, so it has to finish before they go out of
  // scope.
  reader.join();
}
