/*
 * Tests the limits put on input before it is used: how deep JSON text may nest, and which paths
 * may be read or replaced as small files. The JSON tests build text in memory and probe both sides
 * of a limit of 64 open levels, first through the depth check alone, then through the parser,
 * which reports a refusal as an empty optional. The file tests share a fixture with a temporary
 * folder, fill it with regular files, links and other kinds of entry, and compare the answer for
 * each path.
 */
#include "util/bounded_input.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "files.h"
#include "temp_dir.h"

namespace kavro {
namespace {

// Wraps `inner` in `depth` arrays: nested(2) gives "[[1]]", so the text stays valid JSON and a
// refusal can only come from its depth. `depth` must not be negative, as the cast would turn it
// into a huge length.
std::string nested(int depth, std::string_view inner = "1") {
  return std::string(static_cast<std::size_t>(depth), '[') + std::string(inner) +
         std::string(static_cast<std::size_t>(depth), ']');
}

struct DepthCase {
  const char* name;
  std::string text;
  bool within;
};

TEST(JsonDepth, CountsArraysAndObjectsButNotBracketsInStrings) {
  // The check counts levels and does not validate: 64 openers with no closer pass. The siblings
  // peak at 1 + 63 = 64 twice, which holds only if closers lower the count; adding them up would
  // give 127. After the escaped backslash the string has ended, so the object and 70 arrays make
  // 71 levels.
  const DepthCase cases[] = {
      {"flat", R"({"a": 1})", true},
      {"exactly 64", nested(64), true},
      {"65", nested(65), false},
      {"100000", nested(100000), false},
      {"objects 65", std::string(65, '{'), false},
      {"brackets in a string", R"({"a": ")" + std::string(1000, '[') + R"("})", true},
      {"escaped quote keeps the string open", R"({"a": "\")" + std::string(1000, '[') + R"("})", true},
      {"escaped backslash closes it", R"({"a": "\\")" + std::string(70, '[') + "}", false},
      {"siblings do not add up", "[" + std::string(100, ' ') + nested(63) + "," + nested(63) + "]", true},
      {"64 opened, none closed", std::string(64, '['), true},
      // A closer with nothing open lowers nothing: it cannot buy one more level later.
      {"a stray closer, then 64", "]" + std::string(64, '['), true},
      {"a stray closer, then 65", "]" + std::string(65, '['), false},
      {"stray closers of both kinds, then 65 objects", "]}]}" + std::string(65, '{'), false},
      {"one closer too many after a value, then 65", nested(3) + "]" + std::string(65, '['), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_depth_within(c.text), c.within) << c.name;
  }
}

TEST(JsonDepth, ParseRefusesDeepAndInvalidTextWithoutThrowing) {
  EXPECT_FALSE(parse_json_bounded(nested(100000)).has_value());
  EXPECT_FALSE(parse_json_bounded(R"({"version": )" + nested(65) + "}").has_value());
  EXPECT_FALSE(parse_json_bounded("{not json").has_value());
  EXPECT_FALSE(parse_json_bounded("").has_value());
  // The object is a level too: 1 + 63 = 64 is the deepest text accepted.
  const auto ok = parse_json_bounded(R"({"version": )" + nested(63) + "}");
  ASSERT_TRUE(ok.has_value());
  EXPECT_TRUE(ok->is_object());
}

class SmallFileTest : public ::testing::Test {
 protected:
  std::filesystem::path write(const char* name, const std::string& bytes) {
    auto p = dir_ / name;
    test::write_file(p, bytes);
    return p;
  }
  test::TempDir tmp_;
  // Bound to the path of `tmp_`, so it must stay declared after it: members are initialised in
  // declaration order.
  const std::filesystem::path& dir_ = tmp_.path();
};

TEST_F(SmallFileTest, ReadsRegularFilesUpToTheLimitAndFollowsLinks) {
  // The limit is inclusive: a file of exactly this size is read whole, and one byte more gives
  // kTooLarge in the next test.
  const auto p = write("a", std::string(kMaxStateFileBytes, 'x'));
  auto got = read_small_regular_file(p);
  EXPECT_EQ(got.status, SmallFileStatus::kRead);
  EXPECT_EQ(got.bytes.size(), kMaxStateFileBytes);

  std::filesystem::create_symlink(p, dir_ / "link");
  got = read_small_regular_file(dir_ / "link");
  EXPECT_EQ(got.status, SmallFileStatus::kRead);

  // An empty file is a successful read, kept apart from a missing one.
  EXPECT_EQ(read_small_regular_file(write("empty", "")).status, SmallFileStatus::kRead);
}

TEST_F(SmallFileTest, RefusesWhatIsNotASmallRegularFileAtOnce) {
  EXPECT_EQ(read_small_regular_file(write("big", std::string(kMaxStateFileBytes + 1, 'x'))).status,
            SmallFileStatus::kTooLarge);
  EXPECT_EQ(read_small_regular_file(dir_ / "none").status, SmallFileStatus::kMissing);
  // Links are followed, so a link to nothing counts as missing, not as a wrong kind of file.
  std::filesystem::create_symlink(dir_ / "none", dir_ / "dangling");
  EXPECT_EQ(read_small_regular_file(dir_ / "dangling").status, SmallFileStatus::kMissing);
  std::filesystem::create_directory(dir_ / "folder");
  EXPECT_EQ(read_small_regular_file(dir_ / "folder").status, SmallFileStatus::kNotRegular);
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  // Would block for ever if the FIFO were opened for a blocking read.
  EXPECT_EQ(read_small_regular_file(dir_ / "fifo").status, SmallFileStatus::kNotRegular);
  // A device of the test's own (a node 1:5), directly and through a link, where one can be made
  // (as root).
  if (test::can_make_devices()) {
    ASSERT_TRUE(test::make_zero_device(dir_ / "zero"));
    EXPECT_EQ(read_small_regular_file(dir_ / "zero").status, SmallFileStatus::kNotRegular);
    std::filesystem::create_symlink(dir_ / "zero", dir_ / "zero-link");
    EXPECT_EQ(read_small_regular_file(dir_ / "zero-link").status, SmallFileStatus::kNotRegular);
  }
}

// What a state file's rewrite may replace: nothing, or a regular file (links followed). A folder,
// a FIFO or a device, directly or through a link, is never replaced.
TEST_F(SmallFileTest, OnlyNothingOrARegularFileIsReplaceable) {
  const auto p = write("regular", "{}");
  std::filesystem::create_symlink(p, dir_ / "link");
  // "none" is never created, so this link's target is absent and a rewrite has nothing to
  // displace.
  std::filesystem::create_symlink(dir_ / "none", dir_ / "dangling");
  std::filesystem::create_directory(dir_ / "folder");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  // A vector, since the device rows are added only when they can be made.
  std::vector<std::pair<const char*, bool>> rows = {
      {"none", true},     {"regular", true}, {"link", true},
      {"dangling", true}, {"folder", false}, {"fifo", false},
  };
  // The device rows only where a node of the test's own can be made (as root).
  if (test::can_make_devices()) {
    ASSERT_TRUE(test::make_zero_device(dir_ / "zero"));
    std::filesystem::create_symlink(dir_ / "zero", dir_ / "zero-link");
    rows.insert(rows.end(), {{"zero", false}, {"zero-link", false}});
  }
  for (const auto& [name, replaceable] : rows)
    EXPECT_EQ(state_file_replaceable(dir_ / name), replaceable) << name;
}

}  // namespace
}  // namespace kavro
