// The DCT made once per image must give, at every quality, exactly the coefficients libjpeg
// writes and exactly the encoding the processor saves.
#include <gtest/gtest.h>

#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

#include "core_fixtures.h"
#include "models/jpeg_dct.h"
#include "models/jpeg_measure.h"
#include "models/kavro_processor.h"

using namespace kavro;
using namespace kavro::testing;
using vips::VImage;

namespace {

// Band 1 of the colour picture becomes a one-band image tagged B_W, so the tests cover the
// single-component JPEG path as well. copy_memory renders it once, and the later crops read from
// memory.
VImage grey_of(const VImage& rgb) {
  return rgb.extract_band(1)
      .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W))
      .copy_memory();
}

// A JPEG file's quantised coefficients and tables, as libjpeg reads them back (losslessly).
struct Coefficients {
  struct Component {
    int blocks_wide = 0, blocks_high = 0, h = 0, v = 0;
    std::uint16_t quantval[64] = {};
    std::vector<JCOEF> blocks;  // 64 a block, rows of blocks
  };
  std::vector<Component> components;
};

struct ReadError {
  // Must stay the first member: libjpeg only knows a jpeg_error_mgr pointer, and read_failed casts
  // that same address back to ReadError to reach the jump buffer.
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

// libjpeg does not allow error_exit to return, and its default handler ends the process. Jumping
// back to the setjmp in read_coefficients turns a bad file into a false result instead.
void read_failed(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<ReadError*>(cinfo->err)->jump, 1); }

// Appends one entry per component to out, so pass an empty Coefficients. After false, out may hold
// only the components read before the error and must not be used.
bool read_coefficients(const Bytes& file, Coefficients& out) {
  jpeg_decompress_struct cinfo{};
  ReadError err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = read_failed;
  // Set before jpeg_create_decompress, because each libjpeg call from there on may jump here. The
  // zeroed cinfo lets jpeg_destroy_decompress run even when creation itself failed.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&cinfo, TRUE);
  // Entropy-decodes the whole file but does no dequantising and no inverse DCT, so the values are
  // the stored integers. The arrays belong to cinfo and vanish with it, hence the copies below.
  jvirt_barray_ptr* arrays = jpeg_read_coefficients(&cinfo);
  for (int c = 0; c < cinfo.num_components; ++c) {
    const jpeg_component_info& ci = cinfo.comp_info[c];
    Coefficients::Component comp;
    comp.blocks_wide = static_cast<int>(ci.width_in_blocks);
    comp.blocks_high = static_cast<int>(ci.height_in_blocks);
    comp.h = ci.h_samp_factor;
    comp.v = ci.v_samp_factor;
    // libjpeg sets quant_table while it reads the scans, so this has to follow
    // jpeg_read_coefficients. Table and coefficients are both in natural order, not zigzag, and
    // index k means the same frequency in each.
    for (int k = 0; k < 64; ++k) comp.quantval[k] = ci.quant_table->quantval[k];
    for (JDIMENSION row = 0; row < ci.height_in_blocks; ++row) {
      JBLOCKARRAY rows =
          cinfo.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&cinfo), arrays[c], row, 1, FALSE);
      // Stops at width_in_blocks, which leaves out the dummy blocks that pad a row to whole MCUs.
      // At 4:2:0 a 17 pixel wide image has 3 luma blocks a row, although its MCUs hold 4.
      for (JDIMENSION col = 0; col < ci.width_in_blocks; ++col)
        comp.blocks.insert(comp.blocks.end(), rows[0][col], rows[0][col] + DCTSIZE2);
    }
    out.components.push_back(std::move(comp));
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// Sizes that are not whole MCUs (odd, one more than a block or an MCU), a single pixel, one row
// or one column.
const std::vector<std::pair<int, int>> kSizes{{123, 77}, {1, 1},   {17, 1},  {1, 33}, {16, 16},
                                              {100, 9},  {33, 17}, {15, 31}, {8, 8},  {9, 16}};

}  // namespace

TEST(JpegDct, QuantisationRoundsHalfAwayFromZeroForEveryValueAndTableEntry) {
  std::vector<std::int16_t> raw(64), out(64);
  for (int entry = 1; entry <= 255; ++entry) {
    std::uint16_t table[64];
    std::fill(std::begin(table), std::end(table), static_cast<std::uint16_t>(entry));
    const JpegQuantizer quantizer(table);
    // The raw coefficients are 8 times the true DCT values, as libjpeg's integer DCT leaves them,
    // so the divisor is 8 times the table entry.
    const int d = entry * 8;
    for (int start = -16384; start < 16384; start += 64) {
      for (int k = 0; k < 64; ++k) raw[static_cast<std::size_t>(k)] = static_cast<std::int16_t>(start + k);
      quantizer.quantize(raw.data(), out.data());
      for (int k = 0; k < 64; ++k) {
        const int x = start + k;
        const int a = x < 0 ? -x : x;
        // The sign is taken off first because integer division truncates towards zero. With entry
        // 3, d is 24: 11 gives 23 / 24 = 0, 12 gives 24 / 24 = 1, and -12 gives -1.
        const int q = (a + d / 2) / d;
        ASSERT_EQ(out[static_cast<std::size_t>(k)], x < 0 ? -q : q) << x << " / " << d;
      }
    }
  }
}

TEST(JpegDct, CoefficientsAreThoseLibjpegWrites) {
  const VImage rgb = photo_like(123, 77, 5);
  const VImage grey = grey_of(rgb);
  for (const auto& [w, h] : kSizes) {
    for (const VImage* src : {&rgb, &grey}) {
      const VImage px = src->crop(0, 0, w, h).copy_memory();
      ImagePtr img = make_image(px);
      for (Chroma chroma : kChromas) {
        // One DCT per picture and chroma mode serves the whole quality loop below. Each quality's
        // tables come from the file just encoded, so this test checks the transform and the
        // rounding, not how a quality is turned into a table.
        const auto dct = forward_dct(jpeg_pixels_of(px), chroma, 3);
        ASSERT_TRUE(dct.has_value());
        for (int q : {100, 97, 85, 50, 10, 1}) {
          Coefficients file;
          ASSERT_TRUE(read_coefficients(KAVROProcessor::encode_jpeg(*img, q, chroma), file));
          // Has to stop the test on a mismatch, since the loop indexes file.components by the
          // plane number.
          ASSERT_EQ(file.components.size(), dct->planes.size());
          for (std::size_t c = 0; c < dct->planes.size(); ++c) {
            const JpegDctPlane& plane = dct->planes[c];
            const Coefficients::Component& comp = file.components[c];
            ASSERT_EQ(plane.blocks_wide, comp.blocks_wide);
            ASSERT_EQ(plane.blocks_high, comp.blocks_high);
            ASSERT_EQ(plane.h_samp, comp.h);
            ASSERT_EQ(plane.v_samp, comp.v);
            const JpegQuantizer quantizer(comp.quantval);
            std::int16_t mine[64];
            int wrong = 0;
            for (int by = 0; by < plane.blocks_high; ++by)
              for (int bx = 0; bx < plane.blocks_wide; ++bx) {
                quantizer.quantize(plane.block(by, bx), mine);
                // read_coefficients stored blocks row by row, 64 values each: with 3 blocks a row,
                // block (1, 2) is number 5 and starts at 320. The size assertions above keep this
                // index inside the vector.
                const JCOEF* theirs =
                    &comp.blocks[static_cast<std::size_t>(by * plane.blocks_wide + bx) * 64];
                wrong += !std::equal(mine, mine + 64, theirs);
              }
            EXPECT_EQ(wrong, 0) << w << "x" << h << " bands " << px.bands() << " q " << q << " chroma "
                                << chroma_value(chroma) << " component " << c;
          }
        }
      }
    }
  }
}

// Goes one step further than the coefficient test: tables, entropy coding and headers must match
// too, for all 100 qualities from a single DCT.
TEST(JpegDct, EveryQualityCodesToTheSavedFile) {
  const VImage rgb = photo_like(301, 203, 8);
  const VImage grey = grey_of(rgb);
  for (const auto& [w, h] : std::vector<std::pair<int, int>>{{301, 203}, {33, 17}, {1, 1}, {16, 31}}) {
    for (const VImage* src : {&rgb, &grey}) {
      const VImage px = src->crop(0, 0, w, h).copy_memory();
      ImagePtr img = make_image(px);
      for (Chroma chroma : kChromas) {
        const auto dct = forward_dct(jpeg_pixels_of(px), chroma);
        ASSERT_TRUE(dct.has_value());
        for (int q = 1; q <= 100; ++q) {
          const Bytes encoded = KAVROProcessor::encode_jpeg(*img, q, chroma);
          std::vector<unsigned char> kept;
          // The limit is exactly the saved size, so a file that just fills it must still be kept.
          // If nothing were kept, the byte comparison below would fail.
          const auto length = jpeg_encoded_length(*dct, q, nullptr, {}, &kept, encoded.size());
          ASSERT_TRUE(length.has_value());
          EXPECT_EQ(*length, encoded.size())
              << w << "x" << h << " bands " << px.bands() << " q " << q << " chroma " << chroma_value(chroma);
          EXPECT_TRUE(kept == encoded)
              << w << "x" << h << " bands " << px.bands() << " q " << q << " chroma " << chroma_value(chroma);
        }
      }
    }
  }
}

TEST(JpegDct, MoreThreadsTheSameCoefficients) {
  // Both sides end 5 pixels past a multiple of 8, so the last block column and row are partial,
  // and the rows do not share out evenly among 7 threads.
  const VImage px = photo_like(517, 389, 3);
  for (Chroma chroma : kChromas) {
    const auto one = forward_dct(jpeg_pixels_of(px), chroma, 1);
    const auto many = forward_dct(jpeg_pixels_of(px), chroma, 7);
    ASSERT_TRUE(one && many);
    ASSERT_EQ(one->planes.size(), many->planes.size());
    for (std::size_t c = 0; c < one->planes.size(); ++c)
      EXPECT_TRUE(one->planes[c].coefficients == many->planes[c].coefficients) << c;
    // The size predicted from the dimensions, bands and chroma alone must equal what the finished
    // DCT really holds.
    EXPECT_EQ(one->bytes(), jpeg_dct_bytes(517, 389, 3, chroma));
  }
}

TEST(JpegDct, StopsWhenAsked) {
  const VImage px = photo_like(640, 480, 2);
  std::atomic<bool> stop{true};
  EXPECT_FALSE(forward_dct(jpeg_pixels_of(px), Chroma::Subsampled420, 4, &stop).has_value());
  stop = false;
  const auto dct = forward_dct(jpeg_pixels_of(px), Chroma::Subsampled420, 4, &stop);
  ASSERT_TRUE(dct.has_value());
  // Starts with one byte in it, so finding it empty afterwards proves that a stopped call clears
  // the buffer rather than leaving it untouched.
  std::vector<unsigned char> kept{1};
  stop = true;
  EXPECT_FALSE(jpeg_encoded_length(*dct, 80, &stop, {}, &kept, 1 << 30).has_value());
  EXPECT_TRUE(kept.empty());
  stop = false;
  EXPECT_TRUE(jpeg_encoded_length(*dct, 80, &stop).has_value());
}
