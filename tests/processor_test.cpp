/*
 * Checks the image processor against real files in a temporary folder: what loading accepts and
 * refuses, how sizes are computed, and what encoding and saving write. GoogleTest builds a new
 * fixture for each TEST_F, so processor settings and files do not carry over from one test to the
 * next. Inputs come from the fixture helpers, or are put together byte by byte where a normal
 * encoder would not produce them. Results are judged by their leading signature bytes, by decoding
 * them again with libvips, or by comparing a saved file with the in-memory encoding. Error texts
 * are compared literally, so rewording a message breaks tests here.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "config/app_config.h"
#include "core_fixtures.h"
#include "models/kavro_processor.h"

using namespace kavro;
using namespace kavro::testing;
using vips::VImage;
namespace fs = std::filesystem;

namespace {

// Bit-by-bit CRC-32 as PNG chunks use it. The value is inverted on entry and again on return, so
// passing an earlier result as crc continues the checksum over further data; starting from 0 gives
// the usual all-ones start value.
std::uint32_t crc32(const unsigned char* data, std::size_t n, std::uint32_t crc = 0) {
  crc = ~crc;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= data[i];
    // 0u - (crc & 1u) is all ones when the low bit is set and 0 otherwise, so the polynomial is
    // applied without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Appends the most significant byte first, the order PNG requires whatever the machine's own:
// 20000 (0x4E20) becomes 00 00 4E 20.
void put32(std::string& s, std::uint32_t v) {
  for (int sh = 24; sh >= 0; sh -= 8) s += static_cast<char>((v >> sh) & 0xFF);
}

// A PNG whose header claims width x height pixels, followed by almost no data.
std::string png_header_only(std::uint32_t width, std::uint32_t height) {
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string ihdr = "IHDR";
  put32(ihdr, width);
  put32(ihdr, height);
  // The explicit length keeps the zero bytes; built from the bare literal, the string would end at
  // the first of them.
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  // The length field counts the data alone, 4 + 4 + 5 = 13, while the CRC below also covers the
  // four type letters. That is why the type and data are gathered in one string first.
  put32(png, 13);
  png += ihdr;
  put32(png, crc32(reinterpret_cast<const unsigned char*>(ihdr.data()), ihdr.size()));
  // One IDAT chunk holding a stored zlib block of 100 zero bytes: far too little data.
  std::string idat = "IDAT";
  // The count 7 is needed for the same reason as in the header: a zero byte sits inside this
  // prefix.
  idat += std::string("\x78\x01\x01\x64\x00\x9b\xff", 7) + std::string(100, '\0');
  // The low half starts at 1 and zeros leave it there; the high half adds that 1 once per byte,
  // giving 100 = 0x64.
  put32(idat, 0x00640001u);  // adler32 of the zeros
  // Leaves out the type letters: 115 - 4 = 111 bytes, made of 7 prefix bytes, 100 zeros and 4
  // checksum bytes.
  put32(png, static_cast<std::uint32_t>(idat.size() - 4));
  png += idat;
  put32(png, crc32(reinterpret_cast<const unsigned char*>(idat.data()), idat.size()));
  return png;
}

bool is_jpeg(const std::string& b) { return b.size() > 3 && b.compare(0, 3, "\xFF\xD8\xFF") == 0; }
bool is_png(const std::string& b) { return b.size() > 8 && b.compare(0, 4, "\x89PNG") == 0; }

class ProcessorTest : public ::testing::Test {
 protected:
  KAVROProcessor p;
  TempDir dir;
};

}  // namespace

TEST_F(ProcessorTest, SupportedFormatsIsTheConfigList) {
  // Compares addresses, not contents, so a separate list with equal entries would fail.
  EXPECT_EQ(&p.supported_formats, &AppConfig::SUPPORTED_FORMATS);
  // One list: the configuration names the image files' own.
  EXPECT_EQ(&AppConfig::SUPPORTED_FORMATS, &kSupportedFormats);
}

TEST_F(ProcessorTest, PathExtension) {
  // The last dot of the file name decides, and the result is lower-cased. Dots in a folder name
  // and leading dots do not start an extension, while a trailing dot yields "." rather than an
  // empty string.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"a/b/photo.JPG", ".jpg"}, {"photo", ""},      {".bashrc", ""},
      {"..hidden.png", ".png"},  {"dir.d/file", ""}, {"C:\\x\\y.PnG", ".png"},
      {"a.tar.gz", ".gz"},       {"x.", "."}};
  for (const auto& [path, ext] : cases) EXPECT_EQ(path_extension(path), ext) << path;
}

TEST_F(ProcessorTest, LoadRefusals) {
  const std::string missing = dir.file("nope.jpg");
  try {
    p.load_image(missing);
    // Reached only if nothing was thrown. An exception of another type is not caught below and
    // fails the test as well, so the type is checked along with the text.
    FAIL();
  } catch (const NotFoundError& e) {
    EXPECT_EQ(std::string(e.what()), "File tidak ditemukan: " + missing);
  }

  const std::string noext = dir.file("photo");
  write_file(noext, "x");
  try {
    p.load_image(noext);
    FAIL();
  } catch (const InvalidValueError& e) {
    // The two spaces are intended: the empty extension is inserted between them.
    EXPECT_EQ(std::string(e.what()), "Format  tidak didukung!");
  }
  const std::string txt = dir.file("notes.TXT");
  write_file(txt, "x");
  EXPECT_EQ(message_of([&] { p.load_image(txt); }), "Format .txt tidak didukung!");

  // A folder that looks like an image passes the first two checks and fails to open.
  fs::create_directory(dir.file("album.jpg"));
  // rfind with position 0 can match only at the start, so this is a prefix test. The rest of the
  // message is left open.
  EXPECT_EQ(message_of([&] { p.load_image(dir.file("album.jpg")); }).rfind("Gagal membuka gambar: ", 0), 0u);

  // Not an image at all.
  write_file(dir.file("fake.png"), "this is not a png");
  EXPECT_EQ(message_of([&] { p.load_image(dir.file("fake.png")); }).rfind("Gagal membuka gambar: ", 0), 0u);
}

TEST_F(ProcessorTest, TruncatedJpegIsRefused) {
  const std::string good = dir.file("good.jpg");
  write_image(photo_like(300, 200), good);
  const std::string bytes = read_file(good);
  const std::string cut = dir.file("cut.jpg");
  // Half the file still begins like a JPEG, so neither the extension nor the signature gives it
  // away. The refusal has to come at load time, not later when the pixels are used.
  write_file(cut, bytes.substr(0, bytes.size() / 2));
  try {
    p.load_image(cut);
    FAIL() << "truncated file loaded";
  } catch (const InvalidValueError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Gagal membuka gambar: ", 0), 0u);
  }
}

TEST_F(ProcessorTest, DecompressionBombIsRefusedFromItsHeader) {
  const std::string bomb = dir.file("bomb.png");
  // 20000 x 20000 claims 400,000,000 pixels, in a file of under 200 bytes.
  write_file(bomb, png_header_only(20000, 20000));
  const std::string msg = message_of([&] { p.load_image(bomb); });
  EXPECT_EQ(msg.rfind("Gagal membuka gambar: ", 0), 0u) << msg;
  // The prefix alone would also fit an ordinary decoding failure of this nearly empty file; the
  // number in the text tells the size refusal apart from it.
  EXPECT_NE(msg.find("178956970"), std::string::npos) << msg;
}

TEST_F(ProcessorTest, LoadsEveryInputFormatWithItsName) {
  struct Case {
    std::string file;
    std::string format;
    std::string mode;
  };
  VImage rgb = photo_like(64, 48);
  write_image(rgb, dir.file("a.jpg"));
  write_image(rgb, dir.file("b.png"));
  write_image(photo_like_rgba(64, 48), dir.file("c.png"));
  write_palette_png(dir.file("d.png"), 64, 48, 12);
  write_image(rgb, dir.file("e.gif"));
  write_image(rgb, dir.file("f.tiff"));
  write_image(rgb, dir.file("g.webp"));
  // Uses libvips' ImageMagick saver, so this test needs a libvips built with that support.
  rgb.magicksave(dir.file("h.bmp").c_str(), VImage::option()->set("format", "BMP"));
  write_image(rgb.extract_band(0).copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W)),
              dir.file("i.png"));
  // The mode follows how the file stores its pixels: e.gif is made from the same RGB picture as
  // a.jpg but loads as "P", because GIF holds palette indices.
  const std::vector<Case> cases{{"a.jpg", "JPEG", "RGB"},  {"b.png", "PNG", "RGB"}, {"c.png", "PNG", "RGBA"},
                                {"d.png", "PNG", "P"},     {"e.gif", "GIF", "P"},   {"f.tiff", "TIFF", "RGB"},
                                {"g.webp", "WEBP", "RGB"}, {"h.bmp", "BMP", "RGB"}, {"i.png", "PNG", "L"}};
  for (const auto& c : cases) {
    ImagePtr img = p.load_image(dir.file(c.file));
    ImageInfo info = p.get_image_info(img);
    EXPECT_EQ(info.format, c.format) << c.file;
    EXPECT_EQ(info.mode, c.mode) << c.file;
    EXPECT_EQ(info.width, 64) << c.file;
    EXPECT_EQ(info.size, (Size2{64, 48})) << c.file;
    // The format name belongs to the loaded image and does not pass to a copy, even though the
    // pixels are the same.
    EXPECT_EQ(p.get_image_info(copy_image(*img)).format, "Unknown");
  }
}

TEST_F(ProcessorTest, UpperCaseExtensionAndContentDetectedByData) {
  // A PNG named .JPG: accepted by the extension rule, decoded by what it really is.
  write_image(photo_like(20, 10), dir.file("photo.JPG"));
  fs::rename(dir.file("photo.JPG"), dir.file("tmp"));
  // Written under its true extension and renamed afterwards, because the extension decides which
  // format gets written.
  write_image(photo_like(20, 10), dir.file("real.png"));
  fs::rename(dir.file("real.png"), dir.file("photo.JPG"));
  ImagePtr img = p.load_image(dir.file("photo.JPG"));
  EXPECT_EQ(p.get_image_info(img).format, "PNG");
}

TEST_F(ProcessorTest, ExifRotatedJpegComesOutUpright) {
  // copy() gives a separate image header, so the tag is set on that and not on the picture it came
  // from.
  VImage wide = photo_like(40, 20).copy();
  // Orientation 6 means the picture must be turned a quarter to be upright, so 40 x 20 stored
  // pixels come out as 20 x 40.
  wide.set(VIPS_META_ORIENTATION, 6);
  const std::string path = dir.file("phone.jpg");
  wide.jpegsave(path.c_str());
  // A plain libvips load does not apply the tag, so this proves that the file really carries it
  // before the processor is tested.
  ASSERT_EQ(VImage::new_from_file(path.c_str()).get_int(VIPS_META_ORIENTATION), 6);
  ImagePtr img = p.load_image(path);
  EXPECT_EQ(img->width(), 20);
  EXPECT_EQ(img->height(), 40);
  // Nothing downstream may rotate it again.
  Bytes jpeg = p.encode_image_bytes(img, OutputFormat::Jpeg, 90, Chroma::Subsampled420);
  VImage back = VImage::new_from_buffer(jpeg.data(), jpeg.size(), "");
  EXPECT_EQ(back.width(), 20);
  // get_int throws on an absent field, so absence is checked first and counted as 1, the upright
  // value.
  EXPECT_EQ(back.get_typeof(VIPS_META_ORIENTATION) == 0 ? 1 : back.get_int(VIPS_META_ORIENTATION), 1);
}

TEST_F(ProcessorTest, FirstFrameOfAnAnimation) {
  // Adding 255 turns the black band into floating point, so the joined image is cast back to 8
  // bits.
  VImage frames = photo_like(30, 20).bandjoin(VImage::black(30, 20) + 255).cast(VIPS_FORMAT_UCHAR);
  // With across set to 1 the two frames are stacked into one 30 x 40 strip.
  VImage strip = frames.arrayjoin({frames.invert()}, VImage::option()->set("across", 1));
  strip = strip.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  // Tells the GIF saver where to cut: 40 rows at 20 a page make two frames. A loader that took the
  // whole strip would report height 40 below.
  strip.set("page-height", 20);
  strip.gifsave(dir.file("anim.gif").c_str());
  ImagePtr img = p.load_image(dir.file("anim.gif"));
  EXPECT_EQ(img->height(), 20);
  EXPECT_EQ(img->mode, "P");
}

TEST_F(ProcessorTest, GetFileSize) {
  // A path that does not exist gives "0 B" instead of an exception, the same text as the empty
  // file further down.
  EXPECT_EQ(p.get_file_size(dir.file("nothing")), "0 B");
  EXPECT_EQ(p.get_file_size(1023), "1023 B");
  EXPECT_EQ(p.get_file_size(1024), "1.00 KB");
  // The unit is chosen before rounding: 1048575 is still below 1024 x 1024, so it stays in KB
  // although 1023.999 prints as 1024.00.
  EXPECT_EQ(p.get_file_size(1048575), "1024.00 KB");
  EXPECT_EQ(p.get_file_size(1048576), "1.00 MB");
  EXPECT_EQ(p.get_file_size(1000.9), "1000 B");
  // The fraction is dropped before the division. 1500 / 1024 prints as 1.46, whereas 1500.9 / 1024
  // would round to 1.47.
  EXPECT_EQ(p.get_file_size(1500.9), p.get_file_size(1500));
  write_file(dir.file("two.bin"), std::string(2048, 'x'));
  EXPECT_EQ(p.get_file_size(dir.file("two.bin")), "2.00 KB");
  write_file(dir.file("empty.bin"), "");
  EXPECT_EQ(p.get_file_size(dir.file("empty.bin")), "0 B");
}

TEST_F(ProcessorTest, ResizeByDimensionArithmetic) {
  struct Case {
    int w, h, max, ew, eh;
  };
  // The longer side takes the limit and the other is scaled and truncated: 100 x (420 / 541) =
  // 77.6 gives 77. A side never falls below 1: 3 x (1000 / 10000) = 0.3 gives 1. With equal sides
  // the height takes the limit and the width is computed, which shows in the 1062 case.
  const std::vector<Case> cases{{4000, 3000, 1920, 1920, 1440},
                                {3000, 3000, 1920, 1920, 1920},
                                {10000, 3, 1000, 1000, 1},
                                {3, 10000, 1000, 1, 1000},
                                {300, 200, 300, 300, 200},
                                {541, 100, 420, 420, 77},
                                {98, 49, 1, 1, 1},
                                {1000, 999, 999, 999, 998},
                                // The quotient first, then the product, truncated: 97 x (100 / 194)
                                // is 49.999..., 1062 x (1000 / 1062) is 999.999...
                                {194, 97, 100, 100, 49},
                                {97, 194, 100, 49, 100},
                                {1062, 1062, 1000, 999, 1000}};
  for (const auto& c : cases) {
    ImagePtr src =
        make_image(VImage::black(c.w, c.h, VImage::option()->set("bands", 3)).cast(VIPS_FORMAT_UCHAR));
    ImagePtr out = p.resize_by_dimension(src, c.max);
    EXPECT_EQ(out->size(), (Size2{c.ew, c.eh})) << c.w << "x" << c.h << " max " << c.max;
    // Holds for the 300 x 200 case too, where the size does not change: the caller still gets an
    // image object of its own.
    EXPECT_NE(out.get(), src.get());
    EXPECT_EQ(p.get_image_info(out).format, "Unknown");
  }
}

TEST_F(ProcessorTest, ResizeImage) {
  ImagePtr src = make_image(photo_like(400, 200));
  EXPECT_EQ(message_of([&] { p.resize_image(src, 0, 10); }), "Ukuran harus lebih dari 0!");
  // The smaller ratio wins: 100 / 400 = 0.25 against 100 / 200 = 0.5, so the result fits the box
  // at 100 x 50.
  EXPECT_EQ(p.resize_image(src, 100, 100)->size(), (Size2{100, 50}));
  // A box larger than the picture does not enlarge it.
  EXPECT_EQ(p.resize_image(src, 800, 800)->size(), (Size2{400, 200}));
  // With the last argument false the proportions are given up and the box is filled exactly.
  EXPECT_EQ(p.resize_image(src, 100, 100, false)->size(), (Size2{100, 100}));
}

TEST_F(ProcessorTest, EncodeImageBytes) {
  ImagePtr rgba = make_image(photo_like_rgba(50, 40));
  // A format name is read at the edge: "png" in any case is PNG, any other text JPEG.
  const std::string png = bytes_str(p.encode_image_bytes(rgba, output_format_named("png")));
  ASSERT_TRUE(is_png(png));
  EXPECT_EQ(VImage::new_from_buffer(png.data(), png.size(), "").bands(), 4);
  // "WEBP" and the empty name both end up as JPEG, and the alpha band is gone: three bands come
  // back where PNG kept four.
  for (std::string_view fmt : {"JPEG", "WEBP", ""}) {
    const std::string jpg = bytes_str(p.encode_image_bytes(rgba, output_format_named(fmt)));
    ASSERT_TRUE(is_jpeg(jpg)) << fmt;
    EXPECT_EQ(VImage::new_from_buffer(jpg.data(), jpg.size(), "").bands(), 3);
  }
  // The defaults are JPEG at quality 85 with 4:2:0.
  EXPECT_EQ(p.encode_image_bytes(rgba),
            p.encode_image_bytes(rgba, OutputFormat::Jpeg, 85, Chroma::Subsampled420));
  // JPEG gets what it can hold: grey+alpha and 16-bit images are converted, not refused.
  VImage la = photo_like_rgba(20, 20)
                  .extract_band(2, VImage::option()->set("n", 2))
                  .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W));
  EXPECT_TRUE(is_jpeg(bytes_str(p.encode_image_bytes(make_image(la), OutputFormat::Jpeg))));
  // Times 256 spreads 8-bit values over the 16-bit range, 255 becoming 65280. The multiplication
  // changes the band format, hence the second cast.
  VImage rgb16 = (photo_like(20, 20).cast(VIPS_FORMAT_USHORT) * 256)
                     .cast(VIPS_FORMAT_USHORT)
                     .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16));
  const std::string j16 = bytes_str(p.encode_image_bytes(make_image(rgb16), OutputFormat::Jpeg));
  ASSERT_TRUE(is_jpeg(j16));
}

TEST_F(ProcessorTest, JpegSubsamplingIsForcedEitherWay) {
  ImagePtr img = make_image(photo_like(64, 64));
  // libvips' own "auto" would switch to 4:4:4 at quality 90 and above; ours never does.
  for (int q : {50, 95}) {
    // 50 and 95 lie on either side of the automatic switch, so a chroma setting that was ignored
    // would show in one of the two rounds.
    const Bytes s420 = p.encode_image_bytes(img, OutputFormat::Jpeg, q, Chroma::Subsampled420);
    const Bytes s444 = p.encode_image_bytes(img, OutputFormat::Jpeg, q, Chroma::Full444);
    // The SOF0/SOF2 frame header carries the sampling factor of the first component.
    auto luma_sampling = [](const Bytes& b) {
      // The sampling byte is 11 past the marker's first byte: marker 2, length 2, precision 1,
      // height 2, width 2, component count 1, component id 1. The loop bound keeps that read
      // inside the buffer.
      for (std::size_t i = 0; i + 11 < b.size(); ++i)
        if (b[i] == 0xFF && (b[i + 1] == 0xC0 || b[i + 1] == 0xC1 || b[i + 1] == 0xC2)) return int(b[i + 11]);
      // Matches neither expected value, so a stream without a frame header fails both checks.
      return -1;
    };
    // The two hex digits are the horizontal and vertical factors: 2 x 2 for the first component
    // means the colour components are stored at half size each way, while 0x11 leaves them at full
    // size.
    EXPECT_EQ(luma_sampling(s420), 0x22) << q;
    EXPECT_EQ(luma_sampling(s444), 0x11) << q;
  }
}

TEST_F(ProcessorTest, PalettePngStaysAPaletteWithItsColours) {
  write_palette_png(dir.file("pal.png"), 120, 40, 37);
  ImagePtr img = p.load_image(dir.file("pal.png"));
  ASSERT_EQ(img->mode, "P");
  const Bytes out = p.encode_image_bytes(img, OutputFormat::Png);
  ASSERT_GT(out.size(), 26u);
  // Byte 25 is the colour type in the PNG header: signature 8, length 4, type 4, width 4, height
  // 4, depth 1. The value 3 stands for indexed colour.
  EXPECT_EQ(out[25], 3) << "not a palette PNG";
  VImage back = VImage::new_from_buffer(out.data(), out.size(), "");
  VImage orig = img->pixels;
  // Must hold before the subtraction, since libvips would stretch a one-band image over the bands
  // of the other and hide a difference.
  ASSERT_EQ(back.bands(), orig.bands());
  EXPECT_EQ((back - orig).abs().max(), 0.0);
}

TEST_F(ProcessorTest, SaveCompressedByExtension) {
  ImagePtr img = make_image(photo_like(80, 60));
  struct Case {
    std::string name;
    std::string magic;
  };
  const std::vector<Case> cases{{"a.jpg", "\xFF\xD8\xFF"}, {"b.JPEG", "\xFF\xD8\xFF"}, {"c.png", "\x89PNG"},
                                {"d.bmp", "BM"},           {"e.gif", "GIF8"},          {"f.tif", "II*"},
                                {"g.webp", "RIFF"}};
  for (const auto& c : cases) {
    const std::string path = dir.file(c.name);
    SaveResult r = p.save_compressed(img, path, 70, Chroma::Subsampled420);
    const std::string bytes = read_file(path);
    EXPECT_EQ(bytes.compare(0, c.magic.size(), c.magic), 0) << c.name;
    EXPECT_EQ(r.path, path);
    EXPECT_EQ(r.size_bytes, static_cast<std::int64_t>(bytes.size()));
    EXPECT_EQ(r.size_readable, p.get_file_size(r.size_bytes));
    EXPECT_EQ(r.width, 80);
    EXPECT_EQ(r.height, 60);
    // The requested quality is reported back for each format in the list, including PNG.
    EXPECT_EQ(r.quality, 70);
  }
  // JPEG and PNG files hold exactly the in-memory encoding.
  EXPECT_EQ(read_file(dir.file("a.jpg")),
            bytes_str(p.encode_image_bytes(img, OutputFormat::Jpeg, 70, Chroma::Subsampled420)));
  // No quality or chroma is passed here, yet the bytes equal those of a save at 70 with 4:2:0: the
  // two settings have no effect on PNG.
  EXPECT_EQ(read_file(dir.file("c.png")), bytes_str(p.encode_image_bytes(img, OutputFormat::Png)));
  // No temporary files are left behind.
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".kavro-"), std::string::npos) << e.path();
}

TEST_F(ProcessorTest, FailedSaveNeverDestroysTheExistingFile) {
  ImagePtr img = make_image(photo_like(30, 20));
  // libvips reads a bracketed tail in a file name as save options, so the last name checks that
  // such a name is refused and not interpreted.
  const std::vector<std::string> bad{"no_extension", "weird.xyz", "weird.a[Q=1]"};
  for (const auto& name : bad) {
    const std::string path = dir.file(name);
    write_file(path, "precious");
    const std::string msg = message_of([&] { p.save_compressed(img, path); });
    EXPECT_EQ(msg.rfind("Gagal menyimpan: ", 0), 0u) << name << ": " << msg;
    EXPECT_EQ(read_file(path), "precious") << name;
  }
  // A folder that does not exist: nothing is created anywhere.
  const std::string msg = message_of([&] { p.save_compressed(img, dir.file("missing/out.jpg")); });
  EXPECT_EQ(msg.rfind("Gagal menyimpan: ", 0), 0u) << msg;
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  // The folder holds just the files written in the loop, so neither the missing folder nor a
  // leftover temporary file has appeared.
  EXPECT_EQ(entries, bad.size());
}

TEST_F(ProcessorTest, SavedFileGetsNormalPermissions) {
  ImagePtr img = make_image(photo_like(10, 10));
  const std::string path = dir.file("perm.jpg");
  p.save_compressed(img, path);
  const auto perms = fs::status(path).permissions();
  // Only the owner's bits are checked, because those for group and others vary with the umask of
  // whoever runs the test.
  EXPECT_NE(perms & fs::perms::owner_read, fs::perms::none);
  EXPECT_NE(perms & fs::perms::owner_write, fs::perms::none);
}

// Returns the permission bits with the file type masked off. If stat fails, the failure is
// recorded and the zeroed struct makes the result 0.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST_F(ProcessorTest, SavingThroughALinkWritesItsTargetAndKeepsTheLink) {
  ImagePtr img = make_image(photo_like(40, 30));
  fs::create_directory(dir.path() / "real");
  const std::string target = dir.file("real/photo.jpg");
  write_file(target, "old");
  ::chmod(target.c_str(), 0640);
  const std::string link = dir.file("link.jpg");
  // The link text is relative, so it has to be resolved from the link's own folder and not from
  // the working directory.
  fs::create_symlink("real/photo.jpg", link);
  SaveResult r = p.save_compressed(img, link, 70, Chroma::Subsampled420);
  // symlink_status looks at the link itself; plain status would follow it and report the target.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  EXPECT_EQ(fs::read_symlink(link), fs::path("real/photo.jpg"));
  const std::string expected =
      bytes_str(p.encode_image_bytes(img, OutputFormat::Jpeg, 70, Chroma::Subsampled420));
  EXPECT_EQ(read_file(target), expected);
  EXPECT_EQ(r.size_bytes, static_cast<std::int64_t>(expected.size()));
  EXPECT_EQ(mode_of(target), 0640u);
  // Nothing else appears beside the target or the link.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path() / "real")) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST_F(ProcessorTest, OverwritingKeepsThePermissionBits) {
  ImagePtr img = make_image(photo_like(20, 20));
  // Under the common umask 022 a new file would get 0644, which is none of these, so bits that
  // were reset rather than kept would show.
  for (mode_t mode : {0600u, 0640u, 0604u}) {
    const std::string path = dir.file("kept_" + std::to_string(mode) + ".png");
    write_file(path, "old");
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    p.save_compressed(img, path);
    EXPECT_TRUE(is_png(read_file(path)));
    EXPECT_EQ(mode_of(path), mode) << std::oct << mode;
  }
}

// A new file gets 0666 less the umask the process runs with. The umask is read once a process,
// so each case runs in a fresh copy of this program that sets it before anything is saved.
TEST_F(ProcessorTest, NewFileModeFollowsTheUmask) {
  // In this style the child process starts the program again and runs this test from its beginning
  // up to the chosen EXPECT_EXIT, instead of continuing from a fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The copy builds its own fixture: it writes into the parent's folder, handed down by name.
  constexpr const char* kFolder = "KAVRO_UMASK_TEST_FOLDER";
  // The variable is unset in the first process and inherited by the copies, which is how a copy
  // knows to use the parent's folder.
  const bool parent = std::getenv(kFolder) == nullptr;
  if (parent) ::setenv(kFolder, dir.path().c_str(), 1);
  const fs::path folder = std::getenv(kFolder);
  for (mode_t mask : {022u, 077u, 027u, 002u}) {
    // Both processes must arrive at the same path, so it is built from the shared folder, not from
    // dir, which differs in the copy. The mask appears in decimal: 022 gives new_18.jpg.
    const std::string path = (folder / ("new_" + std::to_string(mask) + ".jpg")).string();
    // The umask is changed in the child alone, and the exit code carries its verdict back. For
    // mask 027 the expected mode is 0666 & ~027 = 0640.
    EXPECT_EXIT(
        {
          ::umask(mask);
          KAVROProcessor fresh;
          fresh.save_compressed(make_image(photo_like(8, 8)), path);
          struct stat st {};
          const bool ok = ::stat(path.c_str(), &st) == 0 && (st.st_mode & 07777) == (0666 & ~mask);
          std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << std::oct << mask;
    // The parent checks the file the child left behind. A copy started for a later mask also
    // passes here on its way, and finds the files of the earlier masks in place.
    EXPECT_EQ(mode_of(path), 0666 & ~mask) << std::oct << mask;
  }
  // Without this, a repeated run in the same process would take itself for a copy and use a folder
  // that belonged to the previous run.
  if (parent) ::unsetenv(kFolder);
}

TEST_F(ProcessorTest, SaveImageWritesByExtension) {
  ImagePtr img = make_image(photo_like(30, 20));
  // Success returns true; a failed save throws, as the last line of this test shows, instead of
  // returning false.
  EXPECT_TRUE(p.save_image(img, dir.file("x.png")));
  EXPECT_TRUE(is_png(read_file(dir.file("x.png"))));
  EXPECT_TRUE(p.save_image(img, dir.file("x.jpg"), 60));
  EXPECT_TRUE(is_jpeg(read_file(dir.file("x.jpg"))));
  EXPECT_EQ(message_of([&] { p.save_image(img, dir.file("x")); }).rfind("Gagal menyimpan: ", 0), 0u);
}
