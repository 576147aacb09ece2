// Files a person may pick up anywhere: contents of formats the program does not accept, JPEGs
// that declare far more picture than they carry, sample formats other than 8 bits, and pictures
// wider than a JPEG can be.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "controllers/kavro_compressor_controller.h"
#include "core_fixtures.h"
#include "fifo_guard.h"
#include "models/image_encoding.h"
#include "models/kavro_processor.h"

using namespace kavro;
using namespace kavro::testing;
using vips::VImage;

namespace {

class HostileFiles : public ::testing::Test {
 protected:
  KAVROProcessor p;
  TempDir dir;
};

std::string jpeg_bytes(const VImage& img, bool progressive) {
  void* buf = nullptr;
  std::size_t len = 0;
  img.write_to_buffer(".jpg", &buf, &len,
                      VImage::option()->set("Q", 75)->set("interlace", progressive)->set("strip", true));
  std::string out(static_cast<const char*>(buf), len);
  g_free(buf);
  return out;
}

// A small real JPEG whose frame header is rewritten to declare `width` x `height`.
std::string jpeg_declaring(int width, int height, bool progressive) {
  std::string j = jpeg_bytes(photo_like(16, 16), progressive);
  const std::string sof = progressive ? "\xff\xc2" : "\xff\xc0";
  const std::size_t at = j.find(sof);
  if (at == std::string::npos) throw std::runtime_error("no frame header");
  j[at + 5] = static_cast<char>(height >> 8);
  j[at + 6] = static_cast<char>(height & 0xff);
  j[at + 7] = static_cast<char>(width >> 8);
  j[at + 8] = static_cast<char>(width & 0xff);
  return j;
}

long peak_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

double mean_of_jpeg(const Bytes& jpeg) { return VImage::new_from_buffer(jpeg.data(), jpeg.size(), "").avg(); }

// The mean of a PNG's colour bands on the 8-bit scale (a 16-bit PNG divided by 257).
double mean_of_png(const Bytes& png, int colour_bands) {
  VImage img = VImage::new_from_buffer(png.data(), png.size(), "");
  img = img.extract_band(0, VImage::option()->set("n", colour_bands));
  return img.format() == VIPS_FORMAT_USHORT ? img.avg() / 257.0 : img.avg();
}

}  // namespace

// Only the accepted formats' loaders run: whatever else libvips (or ImageMagick behind it) could
// read is refused by content, whatever the file is called.
TEST_F(HostileFiles, ContentOfOtherFormatsIsRefused) {
  // What the drawing and the script would delete and write if they ran: files of the test's own
  // folder, never of the machine's.
  const std::string bait = dir.file("bait.txt");
  write_file(bait, "kept");
  const std::string written = dir.file("msl-out.png");
  struct Case {
    std::string name;
    std::string content;
  };
  const std::vector<Case> cases{
      {"vector.png",
       "<svg xmlns='http://www.w3.org/2000/svg' width='64' height='64'>"
       "<image href='file:///etc/passwd' width='64' height='64'/><rect width='64' height='64'/></svg>"},
      {"document.jpg",
       "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>"
       "endobj\n3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 64 64]>>endobj\ntrailer<</Root 1 0 "
       "R>>\n%%EOF\n"},
      {"pixmap.jpg", "P3\n2 2\n255\n0 0 0 255 255 255 10 20 30 40 50 60\n"},
      {"binary_pixmap.bmp", std::string("P6\n1 1\n255\n\x10\x20\x30", 14)},
      {"drawing.jpg", "push graphic-context\nviewbox 0 0 64 64\nimage over 0,0 0,0 'ephemeral:" + bait +
                          "'\npop graphic-context\n"},
      {"script.png",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<image>\n<read filename=\"/etc/passwd\" />\n"
       "<write filename=\"" +
           written + "\" />\n</image>\n"},
      {"radiance.webp", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 2\n\x01\x01\x01\x80\x01\x01\x01\x80"},
      {"plain.gif", "just some words in a file"},
  };
  for (const Case& c : cases) {
    write_file(dir.file(c.name), c.content);
    EXPECT_EQ(message_of([&] { p.load_image(dir.file(c.name)); }),
              "Gagal membuka gambar: format tidak didukung")
        << c.name;
  }
  EXPECT_FALSE(std::filesystem::exists(written));
  EXPECT_EQ(read_file(bait), "kept");

  // The accepted formats still load, BMP (through ImageMagick) included.
  VImage rgb = photo_like(8, 6);
  rgb.magicksave(dir.file("real.bmp").c_str(), VImage::option()->set("format", "BMP"));
  EXPECT_EQ(p.get_image_info(p.load_image(dir.file("real.bmp"))).format, "BMP");
}

// A few hundred bytes that declare 13000 x 13000: refused as damaged from the header, without
// decoding (and so without allocating) the picture at all.
TEST_F(HostileFiles, TinyJpegDeclaringAHugePictureIsRefusedWithoutAllocatingIt) {
  write_image(photo_like(32, 32), dir.file("warm.jpg"));
  (void)p.load_image(dir.file("warm.jpg"));  // libraries and thread pools started before measuring
  for (const bool progressive : {false, true}) {
    const std::string bytes = jpeg_declaring(13000, 13000, progressive);
    ASSERT_LT(bytes.size(), 1000u);
    const std::string path = dir.file(progressive ? "huge_progressive.jpg" : "huge_baseline.jpg");
    write_file(path, bytes);
    const long before = peak_rss_kb();
    const std::string msg = message_of([&] { p.load_image(path); });
    const long grown_mb = (peak_rss_kb() - before) / 1024;
    EXPECT_EQ(msg.rfind("Gagal membuka gambar: file rusak", 0), 0u) << msg;
    // One decoded picture would be 483 MiB.
    EXPECT_LT(grown_mb, 48) << (progressive ? "progressive" : "baseline");
  }
}

// The bound is a true minimum: complete pictures that compress as well as any can still load.
TEST_F(HostileFiles, CompleteFlatJpegsOfAnySizeStillLoad) {
  const VImage flat = (VImage::black(2000, 1500, VImage::option()->set("bands", 3)) + 90)
                          .cast(VIPS_FORMAT_UCHAR)
                          .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  for (const bool progressive : {false, true}) {
    void* buf = nullptr;
    std::size_t len = 0;
    flat.write_to_buffer(
        ".jpg", &buf, &len,
        VImage::option()->set("Q", 5)->set("interlace", progressive)->set("optimize_coding", true));
    write_file(dir.file("flat.jpg"), std::string(static_cast<const char*>(buf), len));
    g_free(buf);
    ImagePtr img = p.load_image(dir.file("flat.jpg"));
    EXPECT_EQ(img->size(), (Size2{2000, 1500}));
    EXPECT_NEAR(img->pixels.avg(), 90.0, 2.0);
  }
}

// Every sample format becomes 8-bit sRGB at the picture's own scale before a JPEG encoding: the
// mean of each JPEG matches the mean of the same picture saved at 8 bits.
TEST_F(HostileFiles, HighBitDepthAndFloatPicturesEncodeAtTheirScale) {
  const VImage rgb = photo_like(64, 48);
  const VImage rgba = photo_like_rgba(64, 48);
  const VImage grey = rgb.colourspace(VIPS_INTERPRETATION_B_W);
  const auto as_float_grey = [](const VImage& g) {
    return (g.cast(VIPS_FORMAT_FLOAT) / 255.0)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W));
  };
  struct Case {
    std::string file;
    VImage pixels;
    VImage reference;  // the 8-bit picture
  };
  const std::vector<Case> cases{
      {"rgb16.png", rgb.colourspace(VIPS_INTERPRETATION_RGB16), rgb},
      {"rgba16.png", rgba.colourspace(VIPS_INTERPRETATION_RGB16), rgb},
      {"grey16.png", grey.colourspace(VIPS_INTERPRETATION_GREY16), grey},
      {"grey_alpha16.png", grey.bandjoin(rgba[3]).colourspace(VIPS_INTERPRETATION_GREY16), grey},
      {"rgb16.tiff", rgb.colourspace(VIPS_INTERPRETATION_RGB16), rgb},
      {"rgba16.tiff", rgba.colourspace(VIPS_INTERPRETATION_RGB16), rgb},
      {"grey16.tiff", grey.colourspace(VIPS_INTERPRETATION_GREY16), grey},
      {"rgb_float.tiff", rgb.colourspace(VIPS_INTERPRETATION_scRGB), rgb},
      {"rgba_float.tiff", rgba.colourspace(VIPS_INTERPRETATION_scRGB), rgb},
      {"grey_float.tiff", as_float_grey(grey), grey},
      {"grey_alpha_float.tiff", as_float_grey(grey).bandjoin(rgba[3].cast(VIPS_FORMAT_FLOAT) / 255.0), grey},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    write_image(c.pixels, dir.file(c.file));
    ImagePtr img = p.load_image(dir.file(c.file));
    const double expected =
        mean_of_jpeg(p.encode_image_bytes(make_image(c.reference), OutputFormat::Jpeg, 95));
    const double got = mean_of_jpeg(p.encode_image_bytes(img, OutputFormat::Jpeg, 95));
    EXPECT_NEAR(got, expected, 1.5);
    // PNG output keeps 16 bits where it has them, and never loses the scale.
    const int colour_bands = c.reference.bands();
    EXPECT_NEAR(mean_of_png(p.encode_image_bytes(img, OutputFormat::Png), colour_bands),
                mean_of_png(p.encode_image_bytes(make_image(c.reference), OutputFormat::Png), colour_bands),
                1.0);
    // The target-size search measures the same pixels it encodes.
    const CompressOutput out = p.compress_image(img, 8, 85);
    EXPECT_NEAR(mean_of_jpeg(p.encode_image_bytes(out.image, OutputFormat::Jpeg, out.info.optimal_quality)),
                expected, 2.5);
  }
}

// A side over 65,500 pixels: every JPEG encoding is refused first with a reason the window can
// show; PNG output keeps working, and so does a JPEG after a dimension cap.
TEST_F(HostileFiles, SidesBeyondTheJpegLimitAreRefusedForJpegOnly) {
  const VImage wide = photo_like(65501, 2);
  const std::string path = dir.file("wide.png");
  write_image(wide, path);
  const std::string limit_text =
      "Gambar terlalu besar untuk JPEG: 65501\u00d72 piksel, sedangkan JPEG hanya mendukung sisi sampai "
      "65500 "
      "piksel. Pilih PNG, atau mode Dimensi untuk memperkecilnya.";

  KAVROCompressorController controller;
  controller.load_image(path);
  EXPECT_EQ(message_of([&] { controller.compress_image(20, 85, std::nullopt, Chroma::Subsampled420); }),
            limit_text);
  EXPECT_EQ(message_of([&] { controller.compress_image(std::nullopt, 85, std::nullopt, Chroma::Full444); }),
            limit_text);
  ImagePtr img = controller.current_image();
  EXPECT_EQ(message_of([&] { p.encode_image_bytes(img, OutputFormat::Jpeg, 85); }), limit_text);
  EXPECT_EQ(message_of([&] { p.estimate_size(img, 85); }), limit_text);
  EXPECT_EQ(message_of([&] { p.save_compressed(img, dir.file("out.jpg")); }),
            "Gagal menyimpan: " + limit_text);

  // PNG output: compression, comparison and saving.
  const CompressionResult png =
      controller.compress_image(std::nullopt, 85, std::nullopt, Chroma::Subsampled420, OutputFormat::Png);
  EXPECT_EQ(png.compressed.size, (Size2{65501, 2}));
  EXPECT_TRUE(controller.get_comparison_info().has_value());
  const SaveResult saved = controller.save_compressed(dir.file("out.png"));
  EXPECT_GT(saved.size_bytes, 0);
  EXPECT_EQ(VImage::new_from_file(dir.file("out.png").c_str()).width(), 65501);

  // A dimension cap brings it within JPEG's reach.
  const CompressionResult capped = controller.compress_image(std::nullopt, 85, 4000, Chroma::Subsampled420);
  EXPECT_EQ(capped.compressed.size.first, 4000);
  EXPECT_GT(controller.save_compressed(dir.file("capped.jpg")).size_bytes, 0);

  // Exactly at the limit JPEG still works.
  EXPECT_FALSE(p.encode_image_bytes(make_image(photo_like(65500, 1)), OutputFormat::Jpeg, 50).empty());
}

// A FIFO (or anything that is not a regular file) named like a picture is refused at once, by the
// processor and by the controller, for being what it is (not for the empty data a later check
// would find in it); opening it never waits for a writer. The guard releases a blocked open after
// 20 s, so a regression fails here instead of hanging.
TEST_F(HostileFiles, AFifoNamedLikeAPictureIsRefusedAtOnce) {
  const std::string fifo = dir.file("x.jpg");
  ASSERT_TRUE(kavro::test::make_fifo(fifo));
  const kavro::test::FifoGuard guard(fifo, std::chrono::seconds(20));
  const auto start = std::chrono::steady_clock::now();
  const std::string not_a_file = "Gagal membuka gambar: tidak dapat membaca file: '" + fifo + "'";
  EXPECT_EQ(message_of([&] { p.load_image(fifo); }), not_a_file);

  KAVROCompressorController c;
  EXPECT_EQ(message_of([&] { c.load_image(fifo); }), not_a_file);
  EXPECT_FALSE(c.current_image());
  // A character device by a picture's name (a link to a zero device of the test's own) too, where
  // one can be made.
  if (kavro::test::can_make_devices()) {
    const std::string dev = dir.file("zero.png");
    ASSERT_TRUE(kavro::test::make_zero_device(dir.file("zero")));
    std::filesystem::create_symlink(dir.file("zero"), dev);
    EXPECT_EQ(message_of([&] { p.load_image(dev); }),
              "Gagal membuka gambar: tidak dapat membaca file: '" + dev + "'");
  }
  // And a folder, which is told apart before anything is opened.
  const std::string folder = dir.file("album.png");
  std::filesystem::create_directory(folder);
  EXPECT_EQ(message_of([&] { c.load_image(folder); }),
            "Gagal membuka gambar: " + std::string(std::strerror(EISDIR)) + ": '" + folder + "'");

  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));  // only a hang fails
  EXPECT_FALSE(guard.released()) << "the load waited on the FIFO";
  struct stat st {};
  ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}
