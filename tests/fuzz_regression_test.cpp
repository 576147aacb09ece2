// Replays every input the fuzz targets ever failed on (tests/fuzz_regressions/TARGET/), through the
// very entry each was found on, in the normal test run: a replay must return, not abort.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core_fixtures.h"
#include "fuzz_entries.h"

namespace fs = std::filesystem;
using namespace kavro::testing;

namespace {

struct Target {
  std::string name;
  void (*run)(const std::uint8_t*, std::size_t);
};

const std::vector<Target>& targets() {
  static const std::vector<Target> t{{"jpeg", kavro::fuzz::jpeg_fast_path},
                                     {"load", kavro::fuzz::whole_load},
                                     {"compress", kavro::fuzz::load_and_compress}};
  return t;
}

void replay(const Target& target, const std::string& bytes) {
  target.run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

TEST(FuzzRegressions, EveryKeptInputReplaysOnItsTarget) {
  const fs::path root = KAVRO_FUZZ_REGRESSIONS_DIR;
  ASSERT_TRUE(fs::is_directory(root)) << root;
  int replayed = 0;
  for (const Target& target : targets()) {
    const fs::path dir = root / target.name;
    if (!fs::is_directory(dir)) continue;
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (!entry.is_regular_file() || entry.path().filename().string().starts_with(".")) continue;
      SCOPED_TRACE(entry.path().string());
      replay(target, read_file(entry.path().string()));
      ++replayed;
    }
  }
  RecordProperty("replayed", replayed);
}

// The inputs behind the findings made before the targets existed, on every target: empty input,
// a header without data, a JPEG declaring 13000 x 13000 in 23 bytes, and content of
// formats the program refuses.
TEST(FuzzRegressions, FindingsReplayOnEveryTarget) {
  // SOI, a baseline frame header declaring 13000 x 13000 with three components, EOI. The bytes
  // hold NULs, so the text is taken with its length: as a C string it would end after 4 bytes.
  static constexpr char kHuge[] =
      "\xff\xd8\xff\xc0\x00\x11\x08\x32\xc8\x32\xc8\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01"
      "\xff\xd9";
  const std::string huge(kHuge, sizeof kHuge - 1);
  ASSERT_EQ(huge.size(), 23u);
  ASSERT_EQ(huge.substr(huge.size() - 2), "\xff\xd9");
  // The program refuses it, as a picture it cannot open, before decoding anything.
  {
    const kavro::KAVROProcessor processor;
    TempDir dir;
    write_file(dir.file("huge.jpg"), huge);
    const std::string msg = message_of([&] { (void)processor.load_image(dir.file("huge.jpg")); });
    EXPECT_EQ(msg.rfind("Gagal membuka gambar: ", 0), 0u) << msg;
  }
  const std::vector<std::string> inputs{
      "",
      "\xff\xd8\xff",
      "\x89PNG\r\n\x1a\n",
      huge,
      "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'/>",
      "P3\n1 1\n255\n1 2 3\n",
      "BM",
  };
  for (const Target& target : targets())
    for (const std::string& input : inputs) replay(target, input);
}
