// The typed compression choices against their texts: every value survives the trip to its text and
// back, the exact parsers refuse anything but the exact text, and the core's lenient reading of a
// format name and of a libjpeg subsampling value.
#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

#include "models/choices.h"

using namespace kavro;

TEST(Choices, EveryValueRoundTripsThroughItsText) {
  const std::vector<std::pair<CompressionMode, std::string_view>> modes{
      {CompressionMode::Auto, "auto"},
      {CompressionMode::Size, "size"},
      {CompressionMode::Quality, "quality"},
      {CompressionMode::Dimension, "dimension"}};
  for (const auto& [mode, text] : modes) {
    EXPECT_EQ(mode_text(mode), text);
    EXPECT_EQ(parse_mode(text), mode) << text;
  }

  std::vector<std::string_view> formats;
  for (OutputFormat f : kOutputFormats) {
    formats.push_back(output_format_text(f));
    EXPECT_EQ(parse_output_format(output_format_text(f)), f);
    EXPECT_EQ(output_format_named(output_format_text(f)), f);
  }
  EXPECT_EQ(formats, (std::vector<std::string_view>{"JPEG", "PNG"}));

  std::vector<std::pair<std::string_view, int>> chromas;
  for (Chroma c : kChromas) {
    chromas.emplace_back(chroma_label(c), chroma_value(c));
    EXPECT_EQ(parse_chroma_label(chroma_label(c)), c);
    EXPECT_EQ(chroma_from_value(chroma_value(c)), c);
  }
  EXPECT_EQ(chromas,
            (std::vector<std::pair<std::string_view, int>>{{"4:2:0 (kecil)", 2}, {"4:4:4 (terbaik)", 0}}));
}

TEST(Choices, ExactParsersRefuseNearMisses) {
  for (std::string_view text : {"Auto", "SIZE", " quality", "dimensi", ""})
    EXPECT_FALSE(parse_mode(text)) << text;
  for (std::string_view text : {"png", "Jpeg", "JPG", "WEBP", "PNG ", ""})
    EXPECT_FALSE(parse_output_format(text)) << text;
  for (std::string_view text : {"4:4:4", "4:2:0", "4:4:4 (terbaik) ", "2", ""})
    EXPECT_FALSE(parse_chroma_label(text)) << text;
}

TEST(Choices, FormatNamesAndSubsamplingValuesReadLeniently) {
  // "PNG" in any case is PNG; every other name, the empty one included, is JPEG.
  const std::vector<std::pair<std::string_view, OutputFormat>> names{
      {"PNG", OutputFormat::Png},   {"png", OutputFormat::Png},   {"Png", OutputFormat::Png},
      {"JPEG", OutputFormat::Jpeg}, {"jpeg", OutputFormat::Jpeg}, {"", OutputFormat::Jpeg},
      {"WEBP", OutputFormat::Jpeg}, {" PNG", OutputFormat::Jpeg}, {"PNG8", OutputFormat::Jpeg}};
  for (const auto& [name, format] : names) EXPECT_EQ(output_format_named(name), format) << name;
  EXPECT_EQ(output_format_extension(OutputFormat::Jpeg), "jpg");
  EXPECT_EQ(output_format_extension(OutputFormat::Png), "png");

  // libjpeg's 0 is 4:4:4; every other value subsamples.
  for (int value : {2, 1, -1, 4}) EXPECT_EQ(chroma_from_value(value), Chroma::Subsampled420) << value;
  EXPECT_EQ(chroma_from_value(0), Chroma::Full444);
}
