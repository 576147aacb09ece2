// A result is encoded once: the comparison measures and the save writes the very bytes a plain encode
// of the result image makes, and a kept encoding is only ever used for exactly what it was made from.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "controllers/kavro_compressor_controller.h"
#include "core_fixtures.h"
#include "util/number_format.h"

using namespace kavro;
using namespace kavro::testing;
using vips::VImage;
namespace fs = std::filesystem;

namespace {

struct ReuseCase {
  const char* name;
  const char* source;  // "photo.jpg", "alpha.png" or "palette.png"
  std::optional<int> target_kb;
  int quality;
  std::optional<int> max_dimension;
  Chroma chroma;
  OutputFormat format;

  CompressionParams params() const {
    return {.target_size_kb = target_kb,
            .quality = quality,
            .max_dimension = max_dimension,
            .subsampling = chroma,
            .output_format = format};
  }
};

const ReuseCase kCases[] = {
    {"target 4:2:0", "photo.jpg", 12, 85, std::nullopt, Chroma::Subsampled420, OutputFormat::Jpeg},
    {"target 4:4:4", "photo.jpg", 20, 85, std::nullopt, Chroma::Full444, OutputFormat::Jpeg},
    {"target below q1 (downscaled)", "photo.jpg", 1, 85, std::nullopt, Chroma::Subsampled420,
     OutputFormat::Jpeg},
    {"manual 4:2:0", "photo.jpg", std::nullopt, 37, std::nullopt, Chroma::Subsampled420, OutputFormat::Jpeg},
    {"manual 4:4:4, dimension", "photo.jpg", std::nullopt, 93, 150, Chroma::Full444, OutputFormat::Jpeg},
    {"alpha source to JPEG", "alpha.png", 8, 85, std::nullopt, Chroma::Full444, OutputFormat::Jpeg},
    {"PNG", "photo.jpg", std::nullopt, 85, std::nullopt, Chroma::Subsampled420, OutputFormat::Png},
    {"PNG with alpha, dimension", "alpha.png", std::nullopt, 85, 90, Chroma::Subsampled420,
     OutputFormat::Png},
    {"PNG palette", "palette.png", std::nullopt, 85, std::nullopt, Chroma::Subsampled420, OutputFormat::Png},
};

class ResultReuseTest : public ::testing::TestWithParam<ReuseCase> {
 protected:
  TempDir dir;

  std::string source(const std::string& name) {
    std::string path = dir.file(name);
    if (name == "photo.jpg") {
      photo_like(331, 227).jpegsave(path.c_str(), VImage::option()->set("Q", 95));
    } else if (name == "alpha.png") {
      write_image(photo_like_rgba(203, 141), path);
    } else {
      write_palette_png(path, 120, 90, 40);
    }
    return path;
  }
};

// The plain encoding of a result, made without anything the compression kept.
Bytes plain_encoding(const Image& image, OutputFormat format, int quality, Chroma chroma) {
  return format == OutputFormat::Png ? encode_png(image) : encode_jpeg(image, quality, chroma);
}

}  // namespace

// The window's path: compression, then the one encoding beside the preview, the comparison, commit,
// save. Everything shown or written is the plain encoding of the result image.
TEST_P(ResultReuseTest, WorkerPathShowsAndSavesThePlainEncoding) {
  const ReuseCase& k = GetParam();
  KAVROCompressorController c;
  c.compressor.set_search_workers(2);  // few enough for the search to keep its bytes on these small images
  c.load_image(source(k.source));
  CompressionJob job = c.prepare_compression(k.params());
  CompressionOutcome outcome = KAVROCompressorController::run_compression(c.compressor, std::move(job));
  KAVROCompressorController::finish_result(c.compressor, outcome, Size2{100, 60});
  const std::optional<ComparisonInfo> cmp = KAVROCompressorController::compare(c.compressor, outcome);
  ASSERT_TRUE(c.commit_compression(outcome));

  const ImagePtr result = c.compressed_image();
  const int quality = outcome.output.info.optimal_quality;
  const Bytes plain = plain_encoding(*result, k.format, quality, k.chroma);
  ASSERT_TRUE(outcome.encoded);
  EXPECT_TRUE(*outcome.encoded->bytes == plain);
  ASSERT_TRUE(cmp);
  EXPECT_EQ(cmp->compressed_size_bytes, static_cast<std::int64_t>(plain.size()));
  EXPECT_EQ(c.get_comparison_info()->compressed_size_bytes, static_cast<std::int64_t>(plain.size()));
  if (outcome.output.info.actual_size_kb) {  // the search's own figure is the saved file's length
    EXPECT_EQ(*outcome.output.info.actual_size_kb, round_to(static_cast<double>(plain.size()) / 1024.0, 1));
    // A fitting answer's encoding is the search's own measurement, not a second encode.
    if (k.format == OutputFormat::Jpeg && static_cast<double>(plain.size()) <= *k.target_kb * 1024.0) {
      ASSERT_TRUE(outcome.output.jpeg);
      EXPECT_EQ(outcome.encoded->bytes, outcome.output.jpeg);
    }
  }

  const std::string out = dir.file(k.format == OutputFormat::Png ? "out.png" : "out.jpg");
  const SaveResult saved = c.save_compressed(out);
  EXPECT_EQ(read_file(out), bytes_str(plain));
  EXPECT_EQ(saved.size_bytes, static_cast<std::int64_t>(plain.size()));
  EXPECT_EQ(saved.quality, quality);

  // The preview was made on the worker unless the result is the loaded image's own pixels, whose
  // thumbnail the original pane shows.
  const bool own_pixels = result->pixels.get_image() == c.current_image()->pixels.get_image();
  EXPECT_EQ(!outcome.preview, own_pixels);
  if (own_pixels) {
    EXPECT_EQ(c.get_compressed_preview(100, 60), c.get_preview(100, 60));
  } else {
    EXPECT_EQ(c.get_compressed_preview(100, 60), outcome.preview);
    const ImagePtr fresh = KAVROCompressorController::_downscale(result, 100, 60);
    EXPECT_EQ(outcome.preview->size(), fresh->size());
  }
}

// The same through the controller's one-step compression, and a save in the other format.
TEST_P(ResultReuseTest, OneStepCompressionAndSavesInAnyFormat) {
  const ReuseCase& k = GetParam();
  KAVROCompressorController c;
  c.load_image(source(k.source));
  const CompressionResult r = c.compress_image(k.target_kb, k.quality, k.max_dimension, k.chroma, k.format);
  const ImagePtr result = c.compressed_image();
  const int quality = r.compression_info.optimal_quality;
  const Bytes plain = plain_encoding(*result, k.format, quality, k.chroma);
  EXPECT_EQ(c.get_comparison_info()->compressed_size_bytes, static_cast<std::int64_t>(plain.size()));
  const std::string same = dir.file(k.format == OutputFormat::Png ? "same.png" : "same.JPEG");
  c.save_compressed(same);
  EXPECT_EQ(read_file(same), bytes_str(plain));

  const OutputFormat other = k.format == OutputFormat::Png ? OutputFormat::Jpeg : OutputFormat::Png;
  const std::string other_path = dir.file(other == OutputFormat::Png ? "other.png" : "other.jpg");
  c.save_compressed(other_path);
  EXPECT_EQ(read_file(other_path), bytes_str(plain_encoding(*result, other, quality, k.chroma)));
  const std::string bmp = dir.file("other.bmp");
  c.save_compressed(bmp);
  EXPECT_EQ(read_file(bmp), bytes_str(encode_bmp(*result)));
}

INSTANTIATE_TEST_SUITE_P(Cases, ResultReuseTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ReuseCase>& param) {
                           std::string n;
                           for (const char* p = param.param.name; *p; ++p)
                             n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return n;
                         });

// A kept encoding is written only for the very image, format, quality and chroma it was made from;
// anything else is encoded afresh. The kept bytes here are a marker no encoder makes.
TEST(KeptEncoding, UsedOnlyForWhatItWasMadeFrom) {
  TempDir dir;
  const ImagePtr image = make_image(photo_like(64, 48));
  const ImagePtr same_pixels = copy_image(*image);
  EncodedOutput kept{image, OutputFormat::Jpeg, 70, Chroma::Full444,
                     std::make_shared<const Bytes>(Bytes{'k', 'e', 'p', 't'})};
  EncodedOutput kept_png{image, OutputFormat::Png, 0, Chroma::Subsampled420,
                         std::make_shared<const Bytes>(Bytes{'p', 'n', 'g'})};
  struct Case {
    const char* name;
    const EncodedOutput* kept;
    const Image* image;
    const char* file;
    int quality;
    Chroma chroma;
    bool written_as_kept;
  };
  const Case cases[] = {
      {"exact", &kept, image.get(), "a.jpg", 70, Chroma::Full444, true},
      {".jpeg, upper case", &kept, image.get(), "a.JPEG", 70, Chroma::Full444, true},
      {"other quality", &kept, image.get(), "b.jpg", 71, Chroma::Full444, false},
      {"other chroma", &kept, image.get(), "c.jpg", 70, Chroma::Subsampled420, false},
      {"other image object, same pixels", &kept, same_pixels.get(), "d.jpg", 70, Chroma::Full444, false},
      {"JPEG kept, PNG asked", &kept, image.get(), "e.png", 70, Chroma::Full444, false},
      {"JPEG kept, BMP asked", &kept, image.get(), "f.bmp", 70, Chroma::Full444, false},
      {"PNG kept, any quality", &kept_png, image.get(), "g.png", 12, Chroma::Full444, true},
      {"PNG kept, JPEG asked", &kept_png, image.get(), "h.jpg", 70, Chroma::Full444, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string path = dir.file(k.file);
    const SaveResult saved = save_compressed_file(*k.image, path, k.quality, k.chroma, k.kept);
    const std::string written = read_file(path);
    EXPECT_EQ(saved.size_bytes, static_cast<std::int64_t>(written.size()));
    if (k.written_as_kept) {
      EXPECT_EQ(written, bytes_str(*k.kept->bytes));
    } else {
      const std::string plain = dir.file(std::string("plain-") + k.file);
      save_compressed_file(*k.image, plain, k.quality, k.chroma);
      EXPECT_EQ(written, read_file(plain));
      EXPECT_NE(written, bytes_str(*k.kept->bytes));
    }
  }
  EncodedOutput empty = kept;
  empty.bytes.reset();
  EXPECT_FALSE(empty.is_encoding_of(*image, OutputFormat::Jpeg, 70, Chroma::Full444));
}

// A new result replaces the kept encoding; loading and resetting forget it.
TEST(KeptEncoding, FollowsTheCommittedResult) {
  TempDir dir;
  const std::string src = dir.file("in.jpg");
  photo_like(160, 120).jpegsave(src.c_str(), VImage::option()->set("Q", 95));
  KAVROCompressorController c;
  c.load_image(src);
  c.compress_image(std::nullopt, 30, std::nullopt, Chroma::Subsampled420);
  c.compress_image(std::nullopt, 90, std::nullopt, Chroma::Full444);
  const std::string out = dir.file("out.jpg");
  c.save_compressed(out);
  EXPECT_EQ(read_file(out), bytes_str(encode_jpeg(*c.compressed_image(), 90, Chroma::Full444)));

  c.load_image(src);
  EXPECT_FALSE(c.get_comparison_info());
  EXPECT_EQ(message_of([&] { c.save_compressed(out); }), "Belum ada gambar yang dikompres!");
}

// The search keeps the bytes of the answer it settles on, only for a fitting answer, and only when it
// measures with its own encoder.
TEST(KeptEncoding, TheSearchKeepsTheAnswersBytes) {
  KAVROProcessor p;
  p.set_search_workers(2);
  const ImagePtr rgb = make_image(photo_like(257, 193, 3));
  const ImagePtr rgba = make_image(photo_like_rgba(240, 180));
  struct Case {
    const char* name;
    ImagePtr image;
    int target_kb;
    Chroma chroma;
  };
  const Case cases[] = {
      {"4:2:0", rgb, 9, Chroma::Subsampled420},
      {"4:4:4", rgb, 14, Chroma::Full444},
      {"grey", make_image(photo_like(257, 193, 3).extract_band(1).copy_memory()), 5, Chroma::Full444},
      {"alpha dropped", rgba, 8, Chroma::Full444},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const CompressOutput out = p.compress_image(k.image, k.target_kb, 85, std::nullopt, k.chroma);
    ASSERT_TRUE(out.jpeg);
    EXPECT_TRUE(*out.jpeg == encode_jpeg(*out.image, out.info.optimal_quality, k.chroma));
    EXPECT_LE(static_cast<double>(out.jpeg->size()), k.target_kb * 1024.0);
  }
  // Even quality 1 does not fit: nothing fitting was measured, nothing is kept.
  const TargetSearchResult none =
      p.optimize_to_target_size(make_image(photo_like(1200, 900)), 1, 85, Chroma::Subsampled420);
  EXPECT_EQ(none.quality, 1);
  EXPECT_FALSE(none.jpeg);
  // The sequential reference and an injected estimator keep nothing.
  KAVROProcessor seq;
  seq.set_search_mode(KAVROProcessor::SearchMode::Sequential);
  EXPECT_FALSE(seq.optimize_to_target_size(rgb, 9, 85, Chroma::Subsampled420).jpeg);
  KAVROProcessor estimated;
  estimated.set_size_estimator([](const Image&, int q, Chroma) { return q / 10.0; });
  EXPECT_FALSE(estimated.optimize_to_target_size(rgb, 5, 85, Chroma::Subsampled420).jpeg);
  // Many workers beside a target that is large against this small image: no bytes are kept.
  KAVROProcessor wide;
  wide.set_search_workers(8);
  EXPECT_FALSE(wide.optimize_to_target_size(rgb, 40, 85, Chroma::Subsampled420).jpeg);
}
