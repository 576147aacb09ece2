/*
 * Checks that strings and lists of string pairs become JSON in pure ASCII, with one space after
 * each colon and comma. Results are compared byte for byte with texts written out by hand.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "util/json_text.h"

using kavro::json_object;
using kavro::json_string;

TEST(JsonText, EscapesToPureAscii) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line\nbreak\ttab\r\b\f", "\"line\\nbreak\\ttab\\r\\b\\f\""},
      {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
      {"4:2:0 \xE2\x80\xA2 caf\xC3\xA9", "\"4:2:0 \\u2022 caf\\u00e9\""},
      {"\xF0\x9F\x98\x80", "\"\\ud83d\\ude00\""},  // beyond the BMP: a surrogate pair
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(json_string(in), out);
    // Parses the expected text rather than the produced one, which proves that the table entry
    // itself is valid JSON for its input.
    EXPECT_EQ(nlohmann::json::parse(out).get<std::string>(), in);
  }
}

TEST(JsonText, ObjectLayout) {
  EXPECT_EQ(
      json_object(
          {{"theme", "dark"}, {"output_format", "JPEG"}, {"subsampling", "4:2:0 (kecil)"}, {"mode", "auto"}}),
      "{\"theme\": \"dark\", \"output_format\": \"JPEG\", \"subsampling\": \"4:2:0 (kecil)\", \"mode\": "
      "\"auto\"}");
  EXPECT_EQ(
      json_object(
          {{"theme", "dark"}, {"output_format", "JPEG"}, {"subsampling", "4:2:0 (kecil)"}, {"mode", "auto"}})
          .size(),
      90u);
  // No pairs gives bare braces, without a space.
  EXPECT_EQ(json_object({}), "{}");
}
