// The fast JPEG load must give, pixel for pixel, what libvips gives (decode, autorot, embedded
// profile to sRGB), take the fast path for the plain cases and leave every other file to libvips.
#include <gtest/gtest.h>

#include <cstring>

#include "core_fixtures.h"
#include "models/jpeg_load.h"
#include "models/kavro_processor.h"

using namespace kavro;
using namespace kavro::testing;
using vips::VImage;

namespace {

// Fetches a profile that libvips knows by name. Failure gives an empty vector, which the
// orientation test asserts against before embedding it.
std::vector<unsigned char> profile(const char* name) {
  VipsBlob* b = nullptr;
  if (vips_profile_load(name, &b, nullptr) != 0 || !b) return {};
  std::size_t n = 0;
  const auto* p = static_cast<const unsigned char*>(vips_blob_get(b, &n));
  std::vector<unsigned char> bytes(p, p + n);
  // The blob owns the bytes p points to, so they are copied out before this reference is dropped.
  vips_area_unref(VIPS_AREA(b));
  return bytes;
}

// What loading gave before: libvips decodes, autorot turns, icc_transform converts to sRGB.
VImage library_load(const std::string& path) {
  // Sequential access lets the rows be read only once, from top to bottom. copy_memory decodes
  // them all first, because autorot may need them in another order. fail_on makes a decoding error
  // throw instead of yielding a partly decoded picture.
  VImage img =
      VImage::new_from_file(
          path.c_str(),
          VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_ERROR))
          .copy_memory();
  // get_typeof gives 0 for a missing field, and get_int would throw on one, so the order of the
  // two tests matters.
  if (img.get_typeof(VIPS_META_ORIENTATION) != 0 && img.get_int(VIPS_META_ORIENTATION) != 1)
    img = img.autorot().copy_memory();
  // One-band images keep their pixels even with a profile embedded; the "grey with a colour
  // profile" case relies on this.
  if (img.get_typeof(VIPS_META_ICC_NAME) != 0 && img.bands() >= 3) {
    // img is assigned only once the whole conversion has been rendered, so a profile that cannot
    // be applied leaves the decoded pixels as they were.
    try {
      img = img.icc_transform("srgb", VImage::option()
                                          ->set("embedded", true)
                                          ->set("intent", VIPS_INTENT_PERCEPTUAL)
                                          ->set("depth", 8))
                .copy_memory();
    } catch (const vips::VError&) {
    }
  }
  return img;
}

// Holds the raw band-interleaved samples without any dimensions: a 2x3 and a 3x2 image could
// compare equal. The orientation test therefore asserts width, height and bands first. The buffer
// from write_to_memory is the caller's to free.
std::string pixels_of(const VImage& img) {
  std::size_t n = 0;
  void* p = img.write_to_memory(&n);
  std::string s(static_cast<const char*>(p), n);
  g_free(p);
  return s;
}

std::vector<unsigned char> file_bytes(const std::string& path) {
  const std::string s = read_file(path);
  return {s.begin(), s.end()};
}

// An asymmetric picture, so every orientation gives different pixels.
VImage picture(int w, int h, bool grey) {
  VImage img = photo_like(w, h, 11).copy_memory();
  // draw_rect paints in place, which needs the private memory copy made above. For 37x23 it marks
  // 12x5 pixels in the top left corner; in grey, band 0 turns that red into 255.
  img.draw_rect({255, 0, 0}, 0, 0, w / 3, h / 4, VImage::option()->set("fill", true));
  if (grey) img = img.extract_band(0).copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W));
  return img.copy_memory();
}

struct Case {
  std::string name;
  bool grey = false;
  int orientation = 0;  // 0: no tag
  const char* icc = nullptr;
  bool progressive = false;
  bool full_chroma = false;
  bool fast = true;  // expected to take the fast path
};

}  // namespace

TEST(JpegLoad, SameAsTheLibraryForEveryOrientationProfileAndLayout) {
  TempDir dir;
  KAVROProcessor p;
  // No entry sets the last member, so each of these must take the fast path. Refusals are tested
  // in OtherFilesAreLeftToTheLibrary.
  std::vector<Case> cases;
  for (int o = 1; o <= 8; ++o) {
    cases.push_back({"orientation " + std::to_string(o), false, o});
    cases.push_back({"orientation " + std::to_string(o) + " sRGB", false, o, "srgb"});
    cases.push_back({"grey orientation " + std::to_string(o), true, o});
  }
  cases.push_back({"no tag", false, 0});
  // Valid orientations run from 1 to 8. library_load still hands a 9 to autorot, and whatever
  // comes out is the expected picture.
  cases.push_back({"unknown orientation", false, 9});
  cases.push_back({"display P3", false, 6, "p3"});
  cases.push_back({"grey with a colour profile", true, 1, "srgb"});
  cases.push_back({"progressive", false, 8, "srgb", true});
  cases.push_back({"4:4:4", false, 5, nullptr, false, true});
  for (const Case& c : cases) {
    VImage img = picture(37, 23, c.grey).copy();
    if (c.orientation) img.set(VIPS_META_ORIENTATION, c.orientation);
    // Declared outside the if because set with a null free function stores the pointer, not a
    // copy: the bytes must live until jpegsave has written them.
    std::vector<unsigned char> icc;
    if (c.icc) {
      icc = profile(c.icc);
      ASSERT_FALSE(icc.empty()) << c.icc;
      img.set(VIPS_META_ICC_NAME, nullptr, icc.data(), icc.size());
    }
    const std::string path = dir.file("case.jpg");
    img.jpegsave(path.c_str(), VImage::option()
                                   ->set("Q", 90)
                                   ->set("interlace", c.progressive)
                                   ->set("subsample_mode", c.full_chroma ? VIPS_FOREIGN_SUBSAMPLE_OFF
                                                                         : VIPS_FOREIGN_SUBSAMPLE_AUTO));
    const std::vector<unsigned char> bytes = file_bytes(path);
    const VImage header = VImage::new_from_buffer(bytes.data(), bytes.size(), "");
    // Asked directly, because load_image gives the same pixels by either route and a silent fall
    // back to libvips would go unnoticed.
    EXPECT_EQ(load_jpeg_upright(bytes.data(), bytes.size(), header).has_value(), c.fast) << c.name;

    const VImage expected = library_load(path);
    ImagePtr got = p.load_image(path);
    // Orientations 5 to 8 swap the sides, so 37x23 has to come out as 23x37.
    ASSERT_EQ(got->pixels.width(), expected.width()) << c.name;
    ASSERT_EQ(got->pixels.height(), expected.height()) << c.name;
    ASSERT_EQ(got->pixels.bands(), expected.bands()) << c.name;
    EXPECT_EQ(got->pixels.interpretation(), expected.interpretation()) << c.name;
    EXPECT_DOUBLE_EQ(got->pixels.xres(), expected.xres()) << c.name;
    EXPECT_EQ(got->mode, c.grey ? "L" : "RGB") << c.name;
    EXPECT_EQ(got->format, "JPEG") << c.name;
    EXPECT_TRUE(pixels_of(got->pixels) == pixels_of(expected)) << c.name << ": pixels differ";
  }
}

TEST(JpegLoad, AProfileChangesThePixelsLikeTheLibrary) {
  // Guards the comparison above: a wide-gamut profile really moves the pixels.
  TempDir dir;
  VImage img = picture(40, 30, false).copy();
  std::vector<unsigned char> p3 = profile("p3");
  img.set(VIPS_META_ICC_NAME, nullptr, p3.data(), p3.size());
  const std::string path = dir.file("p3.jpg");
  img.jpegsave(path.c_str());
  KAVROProcessor p;
  // new_from_file decodes without applying the profile. The file has no orientation tag, so the
  // conversion to sRGB is what must make the two differ.
  EXPECT_FALSE(pixels_of(p.load_image(path)->pixels) ==
               pixels_of(VImage::new_from_file(path.c_str()).copy_memory()));
}

TEST(JpegLoad, OtherFilesAreLeftToTheLibrary) {
  TempDir dir;
  KAVROProcessor p;
  struct Other {
    std::string name;
    std::function<std::string()> make;
  };
  const std::vector<Other> others{
      {"CMYK",
       [&] {
         std::string path = dir.file("cmyk.jpg");
         // The picture carries no profile of its own, so the conversion has to be told that its
         // input is sRGB.
         picture(30, 20, false)
             .icc_transform("cmyk", VImage::option()->set("input_profile", "srgb"))
             .jpegsave(path.c_str());
         return path;
       }},
      {"damaged profile",
       [&] {
         // An ICC segment that holds no profile at all.
         std::string path = dir.file("junk-icc.jpg");
         picture(30, 20, false).jpegsave(path.c_str());
         std::string bytes = read_file(path);
         const std::string junk(600, '\x5a');
         std::string app2 = "\xFF\xE2";
         // A segment's length counts its own two bytes but not the marker: 2 + 14 + 600 = 616, or
         // 0x0268, written high byte first as 02 68.
         const std::size_t len = 2 + 14 + junk.size();
         app2 += static_cast<char>(len >> 8);
         app2 += static_cast<char>(len & 0xFF);
         // The explicit 14 is needed because the literal contains a zero byte: 11 letters, the
         // zero, then chunk number 1 of 1.
         app2 += std::string("ICC_PROFILE\0\x01\x01", 14) + junk;
         // Offset 2 is just behind the start-of-image marker, where a new segment may begin.
         bytes.insert(2, app2);
         write_file(path, bytes);
         return path;
       }},
      {"garbage before a marker",
       [&] {
         // libjpeg warns about bytes it has to skip to find the start of the scan.
         std::string path = dir.file("extra.jpg");
         picture(30, 20, false).jpegsave(path.c_str());
         std::string bytes = read_file(path);
         bytes.insert(bytes.find("\xFF\xDA"), "\x12\x34\x56");
         write_file(path, bytes);
         return path;
       }},
  };
  for (const Other& o : others) {
    const std::string path = o.make();
    const std::vector<unsigned char> bytes = file_bytes(path);
    const VImage header = VImage::new_from_buffer(bytes.data(), bytes.size(), "");
    EXPECT_FALSE(load_jpeg_upright(bytes.data(), bytes.size(), header).has_value()) << o.name;
    // Whatever libvips makes of it, loading makes the same.
    std::string expected, got;
    // A failure on both sides counts as agreement. On the loading side only InvalidValueError is
    // accepted; another exception escapes and fails the test.
    try {
      expected = pixels_of(library_load(path));
    } catch (const std::exception& e) {
      expected = "error";
    }
    try {
      got = pixels_of(p.load_image(path)->pixels);
    } catch (const InvalidValueError&) {
      got = "error";
    }
    EXPECT_TRUE(got == expected) << o.name;
  }
}
