// Replays the release metadata fuzz target's kept inputs (tests/fuzz_regressions/release/) and its
// seeds through the very entry the target runs: a replay must return, not abort.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fuzz_release_entry.h"
#include "services/kavro_updater.h"
#include "test_server.h"

namespace fs = std::filesystem;

TEST(ReleaseFuzzRegressions, EveryKeptInputReplays) {
  int replayed = 0;
  for (const fs::path& dir :
       {fs::path(KAVRO_FUZZ_REGRESSIONS_DIR) / "release", fs::path(KAVRO_FUZZ_SEEDS_DIR) / "release"}) {
    ASSERT_TRUE(fs::is_directory(dir)) << dir;
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (!entry.is_regular_file() || entry.path().filename().string().starts_with(".")) continue;
      SCOPED_TRACE(entry.path().string());
      const std::string bytes = kavro::test::read_file(entry.path());
      kavro::fuzz::release_metadata(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
      ++replayed;
    }
  }
  EXPECT_GE(replayed, 8);
  // The kept findings were all damaged metadata; the seeds are all accepted.
  for (const char* name : {"nested-version", "nested-url", "nested-member", "long-version"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(kavro::parse_release_metadata(
        kavro::test::read_file(fs::path(KAVRO_FUZZ_REGRESSIONS_DIR) / "release" / name)));
  }
  for (const auto& entry : fs::directory_iterator(fs::path(KAVRO_FUZZ_SEEDS_DIR) / "release")) {
    SCOPED_TRACE(entry.path().string());
    EXPECT_TRUE(kavro::parse_release_metadata(kavro::test::read_file(entry.path())));
  }
}
