/*
 * Checks byte counts and decimals as shown to the user: units, rounding of ties, and a point as
 * decimal mark in any locale.
 */
#include <gtest/gtest.h>

#include <clocale>

#include "util/number_format.h"

using kavro::format_fixed;
using kavro::readable_size;
using kavro::round_to;

TEST(NumberFormat, ReadableSizeTable) {
  // The unit is chosen before rounding, so 1048575 stays in KB and shows as 1024.00. Megabytes are
  // the largest unit, even for 5 GB.
  const std::vector<std::pair<std::int64_t, std::string>> cases{
      {0, "0 B"},           {1023, "1023 B"},        {1024, "1.00 KB"},    {1088, "1.06 KB"},
      {1536, "1.50 KB"},    {1048575, "1024.00 KB"}, {1048576, "1.00 MB"}, {5368709120LL, "5120.00 MB"},
      {150000, "146.48 KB"}};
  for (const auto& [n, text] : cases) EXPECT_EQ(readable_size(n), text) << n;
}

TEST(NumberFormat, OneDecimalTiesGoToEven) {
  EXPECT_EQ(format_fixed(12544 / 1024.0, 1), "12.2");  // 12.25 exactly
  EXPECT_EQ(format_fixed(256 / 1024.0, 1), "0.2");     // 0.25 exactly
  EXPECT_EQ(format_fixed(0.35, 1), "0.3");             // 0.35 is stored a hair below
  EXPECT_EQ(format_fixed(-42.45, 1), "-42.5");         // -42.45 is stored a hair beyond
  EXPECT_EQ(format_fixed(0.0, 1), "0.0");
  EXPECT_DOUBLE_EQ(round_to(12.25, 1), 12.2);
  EXPECT_DOUBLE_EQ(round_to(12.35, 1), 12.3);
}

TEST(NumberFormat, IgnoresTheProcessLocale) {
  const char* old = std::setlocale(LC_ALL, nullptr);
  // Copied because a later setlocale call may overwrite the returned string.
  std::string saved = old ? old : "C";
  // Yields null for a locale that is not installed; with neither present, the checks are skipped.
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") || std::setlocale(LC_ALL, "id_ID.UTF-8")) {
    EXPECT_EQ(format_fixed(1234.5, 2), "1234.50");
    EXPECT_EQ(readable_size(1536), "1.50 KB");
  }
  std::setlocale(LC_ALL, saved.c_str());
}
