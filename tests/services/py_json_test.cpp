/*
 * Pins the exact text py_json_dumps writes: spacing, escapes, number forms, member order and
 * damaged UTF-8. Two tests parse JSON text first; the third builds its string values directly,
 * since the parser would refuse invalid UTF-8 before the function saw it.
 */
#include <gtest/gtest.h>

#include "util/py_json.h"

using kavro::py_json_dumps;
using nlohmann::json;
using nlohmann::ordered_json;

// Expected texts are what Python's json.dumps(value) writes.
TEST(PyJson, MatchesPythonDumps) {
  struct Case {
    const char* input;  // JSON text parsed into an ordered value
    const char* expected;
  };
  // A character beyond U+FFFF becomes a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose
  // upper ten bits give d83d and lower ten de00.
  const Case cases[] = {
      {R"({"b":1,"a":[true,false,null],"c":{}})", R"({"b": 1, "a": [true, false, null], "c": {}})"},
      {R"([])", R"([])"},
      {R"("quote\" back\\ slash/ \b\f\n\r\t \u0001 \u007f")",
       R"("quote\" back\\ slash/ \b\f\n\r\t \u0001 \u007f")"},
      {"\"\xC3\xA9\xE2\x80\xA2\xF0\x9F\x98\x80\"", R"("\u00e9\u2022\ud83d\ude00")"},
      {"-12", "-12"},
      {"18446744073709551615", "18446744073709551615"},
      {"2.5", "2.5"},
      {"1.0", "1.0"},
      {"-0.0", "-0.0"},
      {"1e16", "1e+16"},
      {"1e15", "1000000000000000.0"},
      {"0.0001", "0.0001"},
      {"0.00001", "1e-05"},
      {"1.5e300", "1.5e+300"},
      {"123.456", "123.456"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(py_json_dumps(ordered_json::parse(c.input)), c.expected);
  }
}

TEST(PyJson, KeepsMemberOrderOfOrderedValuesAndSortsPlainOnes) {
  EXPECT_EQ(py_json_dumps(ordered_json::parse(R"({"z": 1, "a": 2})")), R"({"z": 1, "a": 2})");
  EXPECT_EQ(py_json_dumps(json::parse(R"({"z": 1, "a": 2})")), R"({"a": 2, "z": 1})");
}

TEST(PyJson, InvalidUtf8BecomesReplacementCharacter) {
  // The literal is split because "\xFFb" would be read as one hex escape.
  EXPECT_EQ(py_json_dumps(json(std::string("a\xFF"
                                           "b\xC3"))),
            R"("a\ufffdb\ufffd")");
  EXPECT_EQ(py_json_dumps(json(std::string("\xED\xA0\x80"))), R"("\ufffd\ufffd\ufffd")");  // a lone surrogate
}
