// The PNG writer (src/models/png_encode.*): round trips through libpng and libvips for every layout
// it writes, the filter of every row against libpng's own adaptive choice, pngcheck, the band split
// at its edges, and stops and allocation failures (no partial file, the save still atomic).
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <atomic>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "controllers/kavro_compressor_controller.h"
#include "core_fixtures.h"
#include "models/image_io.h"
#include "models/kavro_errors.h"
#include "models/png_encode.h"

using namespace kavro;
using namespace kavro::testing;
using vips::VImage;
namespace fs = std::filesystem;

namespace {

// Samples of a test picture: 8-bit bytes, or 16-bit values in host order; smooth gradients with
// some texture and, every few rows, a stretch of flat colour.
struct Picture {
  int width = 0, height = 0, channels = 3, depth = 8;
  std::vector<unsigned char> host;  // as the encoder takes it
  std::size_t row_bytes() const {
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(channels) *
           static_cast<std::size_t>(depth / 8);
  }
  // The bytes a PNG holds: 16-bit samples big-endian.
  std::vector<unsigned char> big_endian() const {
    if (depth == 8) return host;
    std::vector<unsigned char> be(host.size());
    for (std::size_t i = 0; i + 1 < host.size(); i += 2) {
      std::uint16_t v;
      std::memcpy(&v, host.data() + i, 2);
      be[i] = static_cast<unsigned char>(v >> 8);
      be[i + 1] = static_cast<unsigned char>(v & 0xFF);
    }
    return be;
  }
  PngRaster raster() const {
    PngRaster r;
    r.data = host.data();
    r.width = width;
    r.height = height;
    r.channels = channels;
    r.depth = depth;
    r.stride = row_bytes();
    return r;
  }
  // The same samples as libvips pixels, interpreted as the program's 8- or 16-bit images are.
  VImage image() const {
    const bool grey = channels <= 2;
    const VipsInterpretation interp = depth == 16
                                          ? (grey ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_RGB16)
                                          : (grey ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB);
    return VImage::new_from_memory(const_cast<unsigned char*>(host.data()), host.size(), width, height,
                                   channels, depth == 16 ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set("interpretation", interp))
        .copy_memory();
  }
};

Picture make_picture(int width, int height, int channels, int depth, unsigned seed = 7) {
  Picture p{width, height, channels, depth, {}};
  p.host.resize(p.row_bytes() * static_cast<std::size_t>(height));
  std::mt19937 rng(seed);
  std::size_t at = 0;
  for (int y = 0; y < height; ++y) {
    const bool flat = y % 7 == 3;
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < channels; ++c) {
        const auto noise = static_cast<unsigned>(rng() % 9);
        const unsigned v8 = flat ? 40u * static_cast<unsigned>(c + 1)
                                 : (static_cast<unsigned>(x * 3 + y * 2 + c * 50) + noise) & 0xFF;
        if (depth == 8) {
          p.host[at++] = static_cast<unsigned char>(v8);
        } else {
          const std::uint16_t v = static_cast<std::uint16_t>((v8 << 8) | (rng() & 0xFF));
          std::memcpy(p.host.data() + at, &v, 2);
          at += 2;
        }
      }
    }
  }
  return p;
}

struct Decoded {
  int width = 0, height = 0, depth = 0, colour_type = -1;
  std::vector<unsigned char> bytes;  // rows as the file holds them, a palette expanded to RGB(A)
  std::string error;
};

struct Reader {
  const Bytes* png;
  std::size_t at;
};

void read_from(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<Reader*>(png_get_io_ptr(png));
  if (r->at + n > r->png->size()) png_error(png, "read past the end");
  std::memcpy(out, r->png->data() + r->at, n);
  r->at += n;
}

// libpng's decode of `file`, no transformation but the palette's expansion.
Decoded libpng_decode(const Bytes& file) {
  Decoded d;
  Reader reader{&file, 0};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    d.error = "libpng failed";
    return d;
  }
  png_set_read_fn(png, &reader, read_from);
  png_read_info(png, info);
  d.width = static_cast<int>(png_get_image_width(png, info));
  d.height = static_cast<int>(png_get_image_height(png, info));
  d.depth = png_get_bit_depth(png, info);
  d.colour_type = png_get_color_type(png, info);
  if (d.colour_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  png_read_update_info(png, info);
  const std::size_t line = png_get_rowbytes(png, info);
  d.bytes.resize(line * static_cast<std::size_t>(d.height));
  rows.resize(static_cast<std::size_t>(d.height));
  for (int y = 0; y < d.height; ++y)
    rows[static_cast<std::size_t>(y)] = d.bytes.data() + line * static_cast<std::size_t>(y);
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return d;
}

void write_to(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
void flush_nothing(png_structp) {}

// libpng's own PNG of `p` with its adaptive filters at level 9.
Bytes libpng_adaptive(const Picture& p) {
  Bytes out;
  const std::vector<unsigned char> be = p.big_endian();
  static const int types[5] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                               PNG_COLOR_TYPE_RGB_ALPHA};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, write_to, flush_nothing);
  png_set_IHDR(png, info, static_cast<png_uint_32>(p.width), static_cast<png_uint_32>(p.height), p.depth,
               types[p.channels], PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_set_compression_level(png, 9);
  png_write_info(png, info);
  for (int y = 0; y < p.height; ++y)
    png_write_row(png, const_cast<png_bytep>(be.data() + p.row_bytes() * static_cast<std::size_t>(y)));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::uint32_t be32(const unsigned char* d) {
  return (static_cast<std::uint32_t>(d[0]) << 24) | (static_cast<std::uint32_t>(d[1]) << 16) |
         (static_cast<std::uint32_t>(d[2]) << 8) | d[3];
}

struct Chunk {
  std::string type;
  std::size_t length;
};

std::vector<Chunk> chunks_of(const Bytes& png, Bytes* idat = nullptr) {
  std::vector<Chunk> chunks;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t len = be32(png.data() + at);
    chunks.push_back({std::string(reinterpret_cast<const char*>(png.data() + at + 4), 4), len});
    if (idat && chunks.back().type == "IDAT")
      idat->insert(idat->end(), png.begin() + static_cast<std::ptrdiff_t>(at + 8),
                   png.begin() + static_cast<std::ptrdiff_t>(at + 8 + len));
    at += 12 + len;
  }
  return chunks;
}

// The filter type of every row, read from the inflated IDAT stream (which zlib checks whole,
// Adler-32 included).
std::vector<int> filters_of(const Bytes& png, std::size_t row_bytes, int height) {
  Bytes idat;
  chunks_of(png, &idat);
  std::vector<unsigned char> raw((row_bytes + 1) * static_cast<std::size_t>(height) + 1);
  uLongf len = static_cast<uLongf>(raw.size());
  if (uncompress(raw.data(), &len, idat.data(), static_cast<uLong>(idat.size())) != Z_OK) return {};
  if (len != (row_bytes + 1) * static_cast<std::size_t>(height)) return {};
  std::vector<int> filters;
  filters.reserve(static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) filters.push_back(raw[(row_bytes + 1) * static_cast<std::size_t>(y)]);
  return filters;
}

// Every sample of the decoded file equals the source's, through libpng and through libvips.
void expect_round_trip(const Bytes& png, const Picture& p) {
  const Decoded d = libpng_decode(png);
  ASSERT_TRUE(d.error.empty()) << d.error;
  EXPECT_EQ(d.width, p.width);
  EXPECT_EQ(d.height, p.height);
  EXPECT_EQ(d.depth, p.depth);
  static const int types[5] = {-1, 0, 4, 2, 6};
  EXPECT_EQ(d.colour_type, types[p.channels]);
  EXPECT_TRUE(d.bytes == p.big_endian()) << "libpng decodes other samples";
  VImage back = VImage::new_from_buffer(png.data(), png.size(), "").copy_memory();
  ASSERT_EQ(back.bands(), p.channels);
  ASSERT_EQ(back.format(), p.depth == 16 ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR);
  const auto* data = static_cast<const unsigned char*>(back.get_image()->data);
  EXPECT_TRUE(std::equal(p.host.begin(), p.host.end(), data)) << "libvips decodes other samples";
}

bool pngcheck_passes(const Bytes& png, const TempDir& dir) {
  const std::string path = dir.file("check.png");
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  const std::string cmd = "pngcheck -q '" + path + "' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

class PngEncode : public ::testing::Test {
 protected:
  void TearDown() override { set_png_allocation_budget_for_tests(std::nullopt); }
  TempDir dir;
};

}  // namespace

TEST_F(PngEncode, EveryLayoutRoundTripsExactly) {
  ASSERT_EQ(std::system("command -v pngcheck >/dev/null 2>&1"), 0)
      << "pngcheck is missing (scripts/install-deps)";
  struct Size {
    int w, h;
  };
  for (int depth : {8, 16}) {
    for (int channels = 1; channels <= 4; ++channels) {
      for (const Size s : {Size{1, 1}, Size{1, 5000}, Size{5000, 1}, Size{97, 61}}) {
        SCOPED_TRACE(std::to_string(depth) + "-bit, " + std::to_string(channels) + " channels, " +
                     std::to_string(s.w) + "x" + std::to_string(s.h));
        const Picture p = make_picture(s.w, s.h, channels, depth);
        // The program's own path (encode_png of an image), then the writer with several bands.
        const Bytes png = encode_png(*make_image(p.image()));
        expect_round_trip(png, p);
        EXPECT_TRUE(pngcheck_passes(png, dir));
        PngEncodeOptions o;
        o.threads = 3;
        o.bands = 5;
        const Bytes banded = encode_png_raster(p.raster(), o);
        expect_round_trip(banded, p);
        EXPECT_TRUE(pngcheck_passes(banded, dir));
      }
    }
  }
}

// The band edges: a band of one row, edges one row either side of a boundary, more bands than rows,
// and rows so short that a band's preset dictionary spans many of them (or so long that one row is
// more than the whole window).
TEST_F(PngEncode, BandEdgesRoundTrip) {
  struct Case {
    int w, h, bands, threads;
  };
  const std::vector<Case> cases{
      {40, 63, 4, 4},  {40, 64, 4, 4},  {40, 65, 4, 2}, {40, 5, 16, 8}, {3, 2, 9, 3},
      {9000, 7, 3, 3}, {2, 3000, 8, 8}, {33, 8, 8, 8},  {33, 9, 8, 1},  {33, 7, 8, 8},
  };
  for (const Case& c : cases) {
    for (int depth : {8, 16}) {
      SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + ", " + std::to_string(c.bands) +
                   " bands, " + std::to_string(depth) + "-bit");
      const Picture p = make_picture(c.w, c.h, 3, depth, static_cast<unsigned>(c.w + c.h));
      PngEncodeOptions o;
      o.threads = c.threads;
      o.bands = c.bands;
      const Bytes png = encode_png_raster(p.raster(), o);
      expect_round_trip(png, p);
      EXPECT_TRUE(pngcheck_passes(png, dir));
      // The filters do not depend on the bands.
      EXPECT_EQ(filters_of(png, p.row_bytes(), p.height),
                filters_of(libpng_adaptive(p), p.row_bytes(), p.height));
    }
  }
}

TEST_F(PngEncode, RowsWiderThanTheirStride) {
  const Picture p = make_picture(30, 20, 4, 8);
  std::vector<unsigned char> padded(p.height * (p.row_bytes() + 13), 0xEE);
  for (int y = 0; y < p.height; ++y)
    std::memcpy(padded.data() + static_cast<std::size_t>(y) * (p.row_bytes() + 13),
                p.host.data() + static_cast<std::size_t>(y) * p.row_bytes(), p.row_bytes());
  PngRaster r = p.raster();
  r.data = padded.data();
  r.stride = p.row_bytes() + 13;
  expect_round_trip(encode_png_raster(r), p);
}

// The file's layout: libvips' chunks with metadata stripped, IDAT within its bound, one zlib stream.
TEST_F(PngEncode, ChunksAreTheOnesLibvipsWrote) {
  const Picture p = make_picture(1200, 900, 3, 8);
  PngRaster r = p.raster();
  r.xres = r.yres = 2.835;  // 72 dpi
  const Bytes png = encode_png_raster(r);
  const std::vector<Chunk> chunks = chunks_of(png);
  ASSERT_GE(chunks.size(), 4u);
  EXPECT_EQ(chunks.front().type, "IHDR");
  EXPECT_EQ(chunks[1].type, "pHYs");
  EXPECT_EQ(chunks.back().type, "IEND");
  for (std::size_t i = 2; i + 1 < chunks.size(); ++i) {
    EXPECT_EQ(chunks[i].type, "IDAT");
    EXPECT_LE(chunks[i].length, kPngIdatChunk);
  }
  EXPECT_EQ(be32(png.data() + 8 + 8 + 13 + 4 + 8), 2835u);  // pixels per metre
  EXPECT_TRUE(pngcheck_passes(png, dir));
  // Within a hair of libpng's own adaptive encode.
  EXPECT_LE(static_cast<double>(png.size()), 1.002 * static_cast<double>(libpng_adaptive(p).size()));
}

// Rows built to favour each filter in turn: every row's filter is the one libpng's adaptive choice
// gives it (read back from the inflated IDAT), and all five occur.
TEST_F(PngEncode, EachRowGetsLibpngsAdaptiveFilter) {
  const int w = 64;
  Picture p{w, 7, 1, 8, {}};
  p.host.resize(static_cast<std::size_t>(w) * 7);
  std::mt19937 rng(3);
  auto row = [&](int y) { return p.host.data() + static_cast<std::size_t>(y) * w; };
  // 0: flat zeros (None; every filter ties at 0 and the first wins).
  // 1: a ramp (Sub: a constant step).
  for (int x = 0; x < w; ++x) row(1)[x] = static_cast<unsigned char>(x * 3);
  // 2: noise, 3: the same noise again (Up: all zeros; Paeth ties and loses).
  for (int x = 0; x < w; ++x) row(2)[x] = static_cast<unsigned char>(rng());
  std::memcpy(row(3), row(2), w);
  // 4: each byte the mean of its left and upper neighbours (Average: all zeros).
  for (int x = 0; x < w; ++x)
    row(4)[x] = static_cast<unsigned char>(((x ? row(4)[x - 1] : 0) + row(3)[x]) >> 1);
  // 5: noise again, 6: from its second byte on, each byte the Paeth prediction of its neighbours
  // (Paeth: all zeros but the first byte; the first one off its upper neighbour, so that the
  // prediction is not always the upper one).
  for (int x = 0; x < w; ++x) row(5)[x] = static_cast<unsigned char>(rng());
  row(6)[0] = static_cast<unsigned char>(row(5)[0] + 100);
  for (int x = 1; x < w; ++x) {
    const int a = x ? row(6)[x - 1] : 0, b = row(5)[x], c = x ? row(5)[x - 1] : 0;
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    row(6)[x] = static_cast<unsigned char>((pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c));
  }
  const std::vector<int> ours = filters_of(encode_png_raster(p.raster()), p.row_bytes(), p.height);
  const std::vector<int> libpng = filters_of(libpng_adaptive(p), p.row_bytes(), p.height);
  ASSERT_EQ(ours.size(), 7u);
  EXPECT_EQ(ours[0], 0);
  EXPECT_EQ(ours[1], 1);
  EXPECT_EQ(ours[3], 2);
  EXPECT_EQ(ours[4], 3);
  EXPECT_EQ(ours[6], 4);
  EXPECT_EQ(ours, libpng);

  // The same on pictures of every layout, row for row, with their own mix of filters.
  for (int depth : {8, 16}) {
    for (int channels = 1; channels <= 4; ++channels) {
      SCOPED_TRACE(std::to_string(depth) + "-bit, " + std::to_string(channels) + " channels");
      const Picture q = make_picture(150, 120, channels, depth, 11);
      PngEncodeOptions o;
      o.bands = 4;
      const std::vector<int> a = filters_of(encode_png_raster(q.raster(), o), q.row_bytes(), q.height);
      ASSERT_EQ(a.size(), 120u);
      EXPECT_EQ(a, filters_of(libpng_adaptive(q), q.row_bytes(), q.height));
    }
  }
}

TEST_F(PngEncode, FilterChoiceMatchesTheHeuristicByHand) {
  // Sums of signed-byte magnitudes: 0x80 counts 128 and 0xFF counts 1.
  const unsigned char row[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  const unsigned char zero[4] = {0, 0, 0, 0};
  unsigned char out[4];
  // None costs 4 (four times 1), Sub costs 1 + 0: Sub.
  EXPECT_EQ(png_adaptive_filter(row, zero, 4, 1, out), 1);
  EXPECT_EQ(out[0], 0xFF);
  EXPECT_EQ(out[1], 0);
  const unsigned char half[4] = {0x80, 0x80, 0x80, 0x80};
  // None costs 512, Sub 128, Up 512, Average (x - (a + 0) / 2): 128 + 3 * 64 ... Sub still least.
  EXPECT_EQ(png_adaptive_filter(half, zero, 4, 1, out), 1);
  // A row equal to the one above, with bpp 4: Sub equals None (no left neighbour), Up is 0.
  EXPECT_EQ(png_adaptive_filter(half, half, 4, 4, out), 2);
}

// A palette source keeps its palette and its unfiltered rows, and decodes to its own colours.
TEST_F(PngEncode, PaletteImagesStayPaletteAndUnfiltered) {
  write_palette_png(dir.file("pal.png"), 120, 40, 37);
  KAVROProcessor processor;
  const ImagePtr img = processor.load_image(dir.file("pal.png"));
  ASSERT_EQ(img->mode, "P");
  const Bytes png = encode_png(*img);
  const Decoded d = libpng_decode(png);
  ASSERT_TRUE(d.error.empty());
  EXPECT_EQ(d.colour_type, PNG_COLOR_TYPE_PALETTE);
  for (int f : filters_of(png, 120, 40)) EXPECT_EQ(f, 0);
  const VImage src = img->pixels.copy_memory();
  ASSERT_EQ(src.bands(), 3);
  const auto* s = static_cast<const unsigned char*>(src.get_image()->data);
  EXPECT_TRUE(std::equal(d.bytes.begin(), d.bytes.end(), s));
  EXPECT_TRUE(pngcheck_passes(png, dir));
  // Written expanded, the same colours go through the filtered writer.
  const Bytes expanded = encode_png_expanded(*img);
  EXPECT_EQ(libpng_decode(expanded).colour_type, PNG_COLOR_TYPE_RGB);
  EXPECT_EQ(libpng_decode(expanded).bytes, d.bytes);
}

// A stop while the bands are encoded ends the encode with CancelledError (the threads joined, no
// bytes returned); so does a stop before it starts, and a result's encoding in finish_result,
// which then keeps no encoding.
TEST_F(PngEncode, AStopEndsTheEncode) {
  const Picture p = make_picture(3000, 2000, 3, 8);
  std::atomic<int> polls{0};
  PngEncodeOptions o;
  o.cancelled = [&] { return polls++ >= 1; };  // the check before the start passes, the first poll stops
  EXPECT_THROW(encode_png_raster(p.raster(), o), CancelledError);
  EXPECT_GE(polls.load(), 2);
  o.cancelled = [] { return true; };
  EXPECT_THROW(encode_png_raster(p.raster(), o), CancelledError);

  KAVROProcessor processor;
  CompressionOutcome outcome;
  outcome.job.params.output_format = OutputFormat::Png;
  outcome.output.image = make_image(p.image());
  EXPECT_THROW(
      KAVROCompressorController::finish_result(processor, outcome, std::nullopt, [] { return true; }),
      CancelledError);
  EXPECT_FALSE(outcome.encoded);
}

// Out of memory anywhere in the encode (zlib's state, a compressed block): std::bad_alloc, and a
// save leaves no file behind, an existing one untouched and no temporary file in the folder.
TEST_F(PngEncode, AnAllocationFailureLeavesNoPartialFile) {
  const Picture p = make_picture(800, 600, 3, 8);
  const ImagePtr image = make_image(p.image());
  for (std::size_t budget : {std::size_t{0}, std::size_t{200000}, std::size_t{1000000}}) {
    SCOPED_TRACE(budget);
    set_png_allocation_budget_for_tests(budget);
    PngEncodeOptions o;
    o.bands = 8;
    o.threads = 4;
    EXPECT_THROW(encode_png_raster(p.raster(), o), std::bad_alloc);
    set_png_allocation_budget_for_tests(budget);
    EXPECT_THROW(save_compressed_file(*image, dir.file("new.png"), 85, Chroma::Subsampled420),
                 InvalidValueError);
    EXPECT_FALSE(fs::exists(dir.file("new.png")));
    std::ofstream(dir.file("old.png")) << "old bytes";
    set_png_allocation_budget_for_tests(budget);
    EXPECT_THROW(save_compressed_file(*image, dir.file("old.png"), 85, Chroma::Subsampled420),
                 InvalidValueError);
    EXPECT_EQ(read_file(dir.file("old.png")), "old bytes");
    set_png_allocation_budget_for_tests(std::nullopt);
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1) << "a temporary file was left";
  }
  // With memory back, the same save writes the whole file.
  save_compressed_file(*image, dir.file("old.png"), 85, Chroma::Subsampled420);
  const std::string saved = read_file(dir.file("old.png"));
  expect_round_trip(Bytes(saved.begin(), saved.end()), p);
}
