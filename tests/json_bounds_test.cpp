// Walking and writing JSON values from outside without recursing beyond the nesting bound, and
// the excerpt of a long text a dialog shows.
#include <gtest/gtest.h>

#include <string>

#include "util/json_bounds.h"
#include "util/py_json.h"
#include "util/text_excerpt.h"

using kavro::bounded_json_copy;
using kavro::json_value_depth_within;
using kavro::kMaxJsonDepth;
using kavro::text_excerpt;
using nlohmann::json;

namespace {

// An array nested `depth` levels around 1, built without a recursive copy.
json nested(int depth) {
  json root = 1;
  if (depth == 0) return root;
  root = json::array();
  json* inner = &root;
  for (int i = 1; i < depth; ++i) {
    inner->push_back(json::array());
    inner = &inner->back();
  }
  inner->push_back(1);
  return root;
}

const std::string kEll = "\xE2\x80\xA6";

}  // namespace

TEST(JsonBounds, DepthOfValues) {
  EXPECT_TRUE(json_value_depth_within(json(1), 0));
  EXPECT_FALSE(json_value_depth_within(json::array(), 0));
  EXPECT_TRUE(json_value_depth_within(nested(kMaxJsonDepth)));
  EXPECT_FALSE(json_value_depth_within(nested(kMaxJsonDepth + 1)));
  EXPECT_FALSE(json_value_depth_within(nested(100000)));
  const json wide = {{"a", nested(3)}, {"b", json::array({nested(kMaxJsonDepth - 2)})}};
  EXPECT_TRUE(json_value_depth_within(wide));
}

TEST(JsonBounds, CopyLeavesOutWhatNestsTooDeep) {
  const json ok = {{"version", "9.0"}, {"x", nested(kMaxJsonDepth - 1)}};
  EXPECT_EQ(bounded_json_copy(ok), ok);
  json deep = {{"version", "9.0"}, {"notes", "n"}};
  deep["x"] = nested(100000);
  EXPECT_EQ(bounded_json_copy(deep), (json{{"version", "9.0"}, {"notes", "n"}}));
  EXPECT_EQ(bounded_json_copy(nested(100000)), json(nullptr));
}

// The writer refuses what it would have to recurse over beyond the bound, and writes the rest.
TEST(JsonBounds, PyJsonWritesUpToTheBoundOnly) {
  EXPECT_EQ(kavro::py_json_dumps(nested(3)), "[[[1]]]");
  EXPECT_EQ(kavro::py_json_dumps(nested(kMaxJsonDepth)).size(), 2u * kMaxJsonDepth + 1);
  EXPECT_THROW(kavro::py_json_dumps(nested(kMaxJsonDepth + 1)), std::length_error);
  EXPECT_THROW(kavro::py_json_dumps(nested(100000)), std::length_error);
}

TEST(TextExcerpt, CharactersAndLines) {
  struct Case {
    std::string text;
    std::size_t chars, lines;
    std::string expected;
  };
  const std::string e3 = "\xC3\xA9\xC3\xA9\xC3\xA9";  // three two-byte characters
  const Case cases[] = {
      {"abc", 3, 30, "abc"},
      {"abcd", 3, 30, "abc" + kEll},
      {e3, 3, 30, e3},
      {e3 + "x", 2, 30, "\xC3\xA9\xC3\xA9" + kEll},
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 1, 30, "\xF0\x9F\x98\x80" + kEll},
      {"a\nb\nc", 100, 3, "a\nb\nc"},
      {"a\nb\nc\n", 100, 3, "a\nb\nc\n"},  // the last line's own break: nothing left out
      {"a\nb\nc\n\n", 100, 3, "a\nb\nc" + kEll},
      {"a\nb\nc\nd", 100, 3, "a\nb\nc" + kEll},
      {"\n", 100, 1, "\n"},
      {"\n\n", 100, 1, kEll},
      {"abc\n", 4, 1, "abc\n"},
      {"abc\nd", 4, 2, "abc\n" + kEll},
      {"a\nb\nc\nd", 100, 2, "a\nb" + kEll},
      {"", 0, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(text_excerpt(c.text, c.chars, c.lines), c.expected);
  }
  // The dialog's bound: 2,000 characters of a long note, 30 of its lines.
  std::string many;
  for (int i = 0; i < 100; ++i) many += "baris\n";
  EXPECT_EQ(text_excerpt(many, 2000, 30), many.substr(0, 30 * 6 - 1) + kEll);
  EXPECT_EQ(text_excerpt(std::string(265000, 'n'), 2000, 30), std::string(2000, 'n') + kEll);
}
