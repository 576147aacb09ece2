// What a picture that cannot be opened says, and libvips' warnings kept off standard error: the
// damaged PNGs whose reason libpng gives only as a warning, two such loads at once, a JPEG that
// decodes with a warning, and the collection of warnings by thread.
#include <glib.h>
#include <gtest/gtest.h>
#include <vips/vips.h>
#include <zlib.h>

#include <barrier>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core_fixtures.h"
#include "fuzz_entries.h"
#include "models/jpeg_load.h"
#include "models/kavro_processor.h"
#include "models/vips_warnings.h"

using namespace kavro;
using namespace kavro::testing;
using vips::VImage;

namespace {

constexpr const char* kPrefix = "Gagal membuka gambar: ";

// What `f` writes on standard error (file descriptor 2, where GLib's default handler writes).
std::string stderr_of(const std::function<void()>& f) {
  std::fflush(stderr);
  ::testing::internal::CaptureStderr();
  try {
    f();
  } catch (...) {
    std::fflush(stderr);
    ::testing::internal::GetCapturedStderr();
    throw;
  }
  std::fflush(stderr);
  return ::testing::internal::GetCapturedStderr();
}

void vips_warning(const char* text) { g_log("VIPS", G_LOG_LEVEL_WARNING, "%s", text); }

// ---- PNG files damaged on purpose --------------------------------------------------------------

struct Chunk {
  std::size_t at;  // offset of its length field
  std::uint32_t length;
  std::string type;
};

std::uint32_t be32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

std::vector<Chunk> chunks_of(const std::string& png) {
  std::vector<Chunk> out;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = be32(png, at);
    out.push_back({at, length, png.substr(at + 4, 4)});
    at += 12 + length;
  }
  return out;
}

const Chunk& first_chunk(const std::vector<Chunk>& chunks, const std::string& type) {
  for (const Chunk& c : chunks)
    if (c.type == type) return c;
  throw std::runtime_error("no " + type + " chunk");
}

// Makes the chunk's CRC right again after its data was changed.
void fix_crc(std::string& png, const Chunk& c) {
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(png.data() + c.at + 4), static_cast<uInt>(c.length + 4)));
  for (std::size_t i = 0; i < 4; ++i) png[c.at + 8 + c.length + i] = static_cast<char>(crc >> (24 - 8 * i));
}

void break_crc(std::string& png, const Chunk& c) { png[c.at + 8 + c.length + 3] ^= 0x5a; }

// A small valid RGB PNG: IHDR, its pixels in several IDAT chunks (libpng cuts them at 8 KB), IEND.
std::string valid_png() {
  void* buf = nullptr;
  std::size_t len = 0;
  photo_like(160, 120).write_to_buffer(".png", &buf, &len, VImage::option()->set("strip", true));
  std::string png(static_cast<const char*>(buf), len);
  g_free(buf);
  return png;
}

struct DamagedPng {
  const char* name;
  std::function<void(std::string&)> damage;
  const char* reason_mentions;  // a word of the reason libpng or the loader gives
  // Damage met while the pixels are decoded, on libvips' workers: libvips itself now and then lets
  // such a file through with the rest of its rows black (its workers race to stop the decode),
  // so the row is held to its reason only when it is refused.
  bool refusal_may_slip = false;
};

// IHDR's data starts 8 bytes into the chunk: width, height, bit depth (+8), colour type (+9), ...
const std::vector<DamagedPng>& damaged_pngs() {
  static const std::vector<DamagedPng> rows = {
      {"colour type 7",
       [](std::string& p) {
         const Chunk ihdr = first_chunk(chunks_of(p), "IHDR");
         p[ihdr.at + 8 + 9] = 7;
         fix_crc(p, ihdr);
       },
       "color type"},
      {"bit depth 4 for RGB",
       [](std::string& p) {
         const Chunk ihdr = first_chunk(chunks_of(p), "IHDR");
         p[ihdr.at + 8 + 8] = 4;
         fix_crc(p, ihdr);
       },
       "bit depth"},
      {"IHDR with a bad CRC", [](std::string& p) { break_crc(p, first_chunk(chunks_of(p), "IHDR")); }, "CRC"},
      {"no IDAT",
       [](std::string& p) {
         std::string kept = p.substr(0, 8);
         for (const Chunk& c : chunks_of(p))
           if (c.type != "IDAT") kept += p.substr(c.at, 12 + c.length);
         p = kept;
       },
       "IEND"},
      // The first of several: libpng stops in the middle of the picture.
      {"IDAT with a bad CRC", [](std::string& p) { break_crc(p, first_chunk(chunks_of(p), "IDAT")); },
       "libpng", true},
      {"signature's first byte", [](std::string& p) { p[0] = static_cast<char>(0x88); }, "tidak didukung"},
  };
  return rows;
}

std::string damaged(const char* name) {
  for (const DamagedPng& row : damaged_pngs()) {
    if (std::string(row.name) != name) continue;
    std::string png = valid_png();
    row.damage(png);
    return png;
  }
  throw std::runtime_error(std::string("no row ") + name);
}

class LibraryWarnings : public ::testing::Test {
 protected:
  KAVROProcessor p;
  TempDir dir;
};

// The capture sees what GLib prints: a warning of another domain goes through GLib's default
// handler to standard error, while one of libvips' domain is the program's and prints nothing.
TEST_F(LibraryWarnings, GlibPrintsOtherDomainsButLibvipsWarningsAreTaken) {
  const std::string printed = stderr_of([] { g_log("KavroTest", G_LOG_LEVEL_WARNING, "deliberate %d", 42); });
  EXPECT_NE(printed.find("deliberate 42"), std::string::npos) << printed;
  EXPECT_EQ(stderr_of([] { vips_warning("not for standard error"); }), "");
}

TEST_F(LibraryWarnings, EveryDamagedPngIsRefusedWithAReasonAndPrintsNothing) {
  const std::string good = dir.file("good.png");
  write_file(good, valid_png());
  EXPECT_EQ(stderr_of([&] { EXPECT_EQ(p.load_image(good)->width(), 160); }), "");

  for (const DamagedPng& row : damaged_pngs()) {
    SCOPED_TRACE(row.name);
    const std::string path = dir.file(std::string(row.name) + ".png");
    write_file(path, damaged(row.name));
    std::string msg;
    const std::string printed = stderr_of([&] { msg = message_of([&] { p.load_image(path); }); });
    EXPECT_EQ(printed, "");
    if (row.refusal_may_slip && msg == "<no error>") continue;
    ASSERT_EQ(msg.rfind(kPrefix, 0), 0u) << msg;
    const std::string reason = msg.substr(std::string(kPrefix).size());
    EXPECT_FALSE(reason.empty());
    EXPECT_NE(reason.find(row.reason_mentions), std::string::npos) << reason;
    // One line of the library's own words: none of GLib's decoration.
    EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;
    EXPECT_EQ(reason.find("WARNING"), std::string::npos) << reason;
    EXPECT_EQ(reason.find("(process:"), std::string::npos) << reason;
  }
}

// The fuzz entries share this process and start libvips their own way first: the program's
// handler still takes the warnings afterwards, so a damaged PNG keeps its reason.
TEST_F(LibraryWarnings, TheFuzzEntriesLeaveTheWarningsToTheProgram) {
  kavro::fuzz::init();
  const std::string path = dir.file("colour.png");
  write_file(path, damaged("colour type 7"));
  std::string msg;
  EXPECT_EQ(stderr_of([&] { msg = message_of([&] { p.load_image(path); }); }), "");
  EXPECT_EQ(msg, std::string(kPrefix) + "Invalid color type in IHDR; Invalid IHDR data");
}

// Each load's reason is its own: run alone and run beside the other, side by side many times,
// the two give exactly the message each gives alone.
TEST_F(LibraryWarnings, TwoLoadsAtOnceKeepTheirOwnReasons) {
  const std::string colour = dir.file("colour.png");
  const std::string crc = dir.file("crc.png");
  write_file(colour, damaged("colour type 7"));
  write_file(crc, damaged("IHDR with a bad CRC"));
  const std::string colour_alone = message_of([&] { p.load_image(colour); });
  const std::string crc_alone = message_of([&] { p.load_image(crc); });
  ASSERT_NE(colour_alone, crc_alone);
  ASSERT_GT(colour_alone.size(), std::string(kPrefix).size());
  ASSERT_GT(crc_alone.size(), std::string(kPrefix).size());

  constexpr int kRounds = 200;
  std::barrier together(2);
  std::vector<std::string> colour_seen(kRounds);
  std::vector<std::string> crc_seen(kRounds);
  auto loads = [&](const std::string& path, std::vector<std::string>& seen) {
    for (int round = 0; round < kRounds; ++round) {
      together.arrive_and_wait();
      seen[static_cast<std::size_t>(round)] = message_of([&] { p.load_image(path); });
    }
  };
  const std::string printed = stderr_of([&] {
    std::thread a(loads, std::cref(colour), std::ref(colour_seen));
    std::thread b(loads, std::cref(crc), std::ref(crc_seen));
    a.join();
    b.join();
  });
  EXPECT_EQ(printed, "");
  for (int round = 0; round < kRounds; ++round) {
    EXPECT_EQ(colour_seen[static_cast<std::size_t>(round)], colour_alone) << "round " << round;
    EXPECT_EQ(crc_seen[static_cast<std::size_t>(round)], crc_alone) << "round " << round;
  }
}

// libjpeg warns about bytes between two markers and decodes anyway: the picture loads, and neither
// the fast path (which declines a file on any warning) nor libvips (which then decodes it and
// warns) prints anything.
TEST_F(LibraryWarnings, AJpegThatDecodesWithAWarningLoadsSilently) {
  void* buf = nullptr;
  std::size_t len = 0;
  photo_like(64, 48).write_to_buffer(".jpg", &buf, &len, VImage::option()->set("strip", true));
  const std::string clean(static_cast<const char*>(buf), len);
  g_free(buf);
  std::string noisy = clean;
  const std::size_t sos = noisy.find("\xff\xda");
  ASSERT_NE(sos, std::string::npos);
  noisy.insert(sos, "\x12\x34\x56");

  const auto* bytes = reinterpret_cast<const unsigned char*>(noisy.data());
  const auto* clean_bytes = reinterpret_cast<const unsigned char*>(clean.data());
  auto header_of = [](const unsigned char* data, std::size_t size) {
    return VImage::new_from_buffer(
        data, size, "",
        VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_ERROR));
  };
  EXPECT_EQ(stderr_of([&] {
              // The fast path takes the clean file and declines the noisy one.
              EXPECT_TRUE(load_jpeg_upright(clean_bytes, clean.size(), header_of(clean_bytes, clean.size())));
              EXPECT_FALSE(load_jpeg_upright(bytes, noisy.size(), header_of(bytes, noisy.size())));
              // libvips warns while it decodes the noisy one.
              const VipsWarningScope scope;
              header_of(bytes, noisy.size()).copy_memory();
              EXPECT_NE(scope.text(), "");
            }),
            "");

  const std::string path = dir.file("noisy.jpg");
  write_file(path, noisy);
  ImagePtr image;
  EXPECT_EQ(stderr_of([&] { image = p.load_image(path); }), "");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->size(), Size2(64, 48));
  EXPECT_EQ(image->format, "JPEG");
}

// ---- the collection by thread ------------------------------------------------------------------

TEST_F(LibraryWarnings, AScopeCollectsItsThreadsWarningsOnceEachOnOneLine) {
  vips_warning("before any scope");
  const VipsWarningScope scope;
  EXPECT_EQ(scope.text(), "");
  vips_warning("Invalid IHDR data\n");
  vips_warning("  two\nlines  ");
  vips_warning("");
  vips_warning("Invalid IHDR data\n");
  {
    const VipsWarningScope inner;
    vips_warning("inner");
    EXPECT_EQ(inner.text(), "inner");
  }
  vips_warning("last");
  EXPECT_EQ(scope.text(), "Invalid IHDR data; two lines; last");

  for (int i = 0; i < 50; ++i) vips_warning(("row " + std::to_string(i)).c_str());
  EXPECT_LT(scope.text().size(), 400u) << "a flood of warnings is cut short";
}

// Two threads with a scope each, their warnings interleaved step by step: each keeps its own.
TEST_F(LibraryWarnings, ScopesOnTwoThreadsNeverMix) {
  std::barrier step(2);
  std::string a_text;
  std::string b_text;
  std::thread a([&] {
    const VipsWarningScope scope;
    vips_warning("a1");
    step.arrive_and_wait();
    step.arrive_and_wait();
    vips_warning("a2");
    step.arrive_and_wait();
    a_text = scope.text();
  });
  std::thread b([&] {
    const VipsWarningScope scope;
    step.arrive_and_wait();
    vips_warning("b1");
    step.arrive_and_wait();
    step.arrive_and_wait();
    vips_warning("b2");
    b_text = scope.text();
  });
  a.join();
  b.join();
  EXPECT_EQ(a_text, "a1; a2");
  EXPECT_EQ(b_text, "b1; b2");
}

// A warning from one of libvips' own threads goes to the scope open when it is the only one, and
// to none of two; a warning from a thread of ours without a scope goes nowhere.
TEST_F(LibraryWarnings, AWorkerThreadsWarningGoesOnlyToTheOneOpenScope) {
  auto from_libvips_thread = [](const char* text) {
    GThread* t = vips_g_thread_new(
        "kavro-test",
        [](gpointer data) -> gpointer {
          vips_warning(static_cast<const char*>(data));
          return nullptr;
        },
        const_cast<char*>(text));
    ASSERT_NE(t, nullptr);
    g_thread_join(t);
  };

  const VipsWarningScope scope;
  from_libvips_thread("served the only load");
  std::thread([] { vips_warning("a thread of ours"); }).join();
  EXPECT_EQ(scope.text(), "served the only load");

  std::barrier step(2);
  std::string other_text;
  std::thread other([&] {
    const VipsWarningScope other_scope;
    step.arrive_and_wait();
    step.arrive_and_wait();
    other_text = other_scope.text();
  });
  step.arrive_and_wait();
  from_libvips_thread("whose?");
  step.arrive_and_wait();
  other.join();
  EXPECT_EQ(scope.text(), "served the only load");
  EXPECT_EQ(other_text, "");
}

}  // namespace
