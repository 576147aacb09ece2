// The counting JPEG encoder used by the parallel search must give exactly the length of the
// processor's own JPEG encoding, for every pixel mode, size and quality that the search can meet.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "core_fixtures.h"
#include "models/jpeg_measure.h"
#include "models/kavro_processor.h"

using namespace kavro;
using namespace kavro::testing;
using vips::VImage;

TEST(JpegMeasure, LengthIsTheProcessorsEncodingLength) {
  const VImage rgb = photo_like(123, 77, 9);
  const VImage grey = rgb.extract_band(1)
                          .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W))
                          .copy_memory();
  // Sizes that are not whole MCUs, a single pixel, and one row or column.
  const std::vector<std::pair<int, int>> sizes{{123, 77}, {1, 1}, {17, 1}, {1, 33}, {16, 16}, {100, 9}};
  for (const auto& [w, h] : sizes) {
    for (const VImage* src : {&rgb, &grey}) {
      const VImage px = src->crop(0, 0, w, h).copy_memory();
      ImagePtr img = make_image(px);
      for (Chroma subsampling : kChromas) {
        for (int q : {1, 10, 24, 25, 26, 50, 75, 85, 90, 95, 99, 100}) {
          const auto length = jpeg_encoded_length(jpeg_pixels_of(px), q, subsampling);
          ASSERT_TRUE(length.has_value());
          const Bytes encoded = KAVROProcessor::encode_jpeg(*img, q, subsampling);
          EXPECT_EQ(*length, encoded.size()) << w << "x" << h << " bands " << px.bands() << " q " << q
                                             << " subsampling " << chroma_value(subsampling);
          // Kept, the bytes are the processor's encoding itself.
          std::vector<unsigned char> kept{1, 2, 3};
          EXPECT_EQ(
              jpeg_encoded_length(jpeg_pixels_of(px), q, subsampling, nullptr, {}, &kept, encoded.size()),
              length);
          EXPECT_TRUE(kept == encoded) << w << "x" << h << " bands " << px.bands() << " q " << q
                                       << " subsampling " << chroma_value(subsampling);
        }
      }
    }
  }
}

TEST(JpegMeasure, KeptBytesOfEveryQualityAndOnlyWithinTheLimit) {
  const VImage px = photo_like(301, 203, 4);  // more than one sink buffer at high qualities
  ImagePtr img = make_image(px);
  for (Chroma subsampling : kChromas) {
    for (int q = 1; q <= 100; ++q) {
      std::vector<unsigned char> kept;
      const auto length =
          jpeg_encoded_length(jpeg_pixels_of(px), q, subsampling, nullptr, {}, &kept, 1 << 30);
      ASSERT_TRUE(length.has_value());
      EXPECT_TRUE(kept == KAVROProcessor::encode_jpeg(*img, q, subsampling)) << "q " << q;
      // One byte short of the limit keeps nothing, and the length is still measured.
      std::vector<unsigned char> short_of{9};
      EXPECT_EQ(jpeg_encoded_length(jpeg_pixels_of(px), q, subsampling, nullptr, {}, &short_of, *length - 1),
                length);
      EXPECT_TRUE(short_of.empty());
    }
  }
  std::atomic<bool> stop{true};
  std::vector<unsigned char> stopped{9};
  EXPECT_FALSE(
      jpeg_encoded_length(jpeg_pixels_of(px), 80, Chroma::Subsampled420, &stop, {}, &stopped, 1 << 30));
  EXPECT_TRUE(stopped.empty());
}

TEST(JpegMeasure, AStopBeforeTheEndGivesNothing) {
  const VImage px = photo_like(64, 64);
  std::atomic<bool> stop{true};
  EXPECT_FALSE(jpeg_encoded_length(jpeg_pixels_of(px), 80, Chroma::Subsampled420, &stop).has_value());
  stop = false;
  EXPECT_TRUE(jpeg_encoded_length(jpeg_pixels_of(px), 80, Chroma::Subsampled420, &stop).has_value());
}

TEST(JpegMeasure, LibraryFailureIsAnError) {
  // JPEG cannot hold more than 65500 pixels a side; the library refuses before any pixel is read.
  const unsigned char row[3] = {0, 0, 0};
  JpegPixels huge{row, 70000, 1, 3, 0};
  EXPECT_THROW(jpeg_encoded_length(huge, 80, Chroma::Subsampled420), std::runtime_error);
}

TEST(JpegMeasure, HeldMemoryIsBoundedAndGrowsWithQuality) {
  const VImage px = photo_like(400, 300, 4);
  for (Chroma subsampling : kChromas) {
    std::size_t previous = 0;
    for (int q : {1, 20, 50, 75, 90, 100}) {
      std::size_t held = 0;
      jpeg_encoded_length(jpeg_pixels_of(px), q, subsampling, nullptr, [&](std::size_t b) { held = b; });
      EXPECT_GT(held, 0u);
      EXPECT_GE(held, previous) << "q " << q;  // what one quality holds bounds every lower one
      EXPECT_LE(held, jpeg_encoding_memory(400, 300, 3, subsampling)) << "q " << q;
      previous = held;
    }
  }
  // The bound is the packed worst case: 136 bytes a block (4:2:0 keeps 6 blocks a 16x16 MCU).
  const std::size_t bound = jpeg_encoding_memory(1600, 1600, 3, Chroma::Subsampled420);
  EXPECT_GE(bound, std::size_t{100} * 100 * 6 * 136);
  EXPECT_LT(bound, std::size_t{100} * 100 * 6 * 136 + (std::size_t{3} << 20));
}
