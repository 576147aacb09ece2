// The user's compression choices as typed values, and the one place each is turned into the text
// that files and widgets carry ("auto", "JPEG", "4:2:0 (kecil)") and back.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace kavro {

enum class CompressionMode { Auto, Size, Quality, Dimension };
enum class OutputFormat { Jpeg, Png };
// Chroma subsampling of JPEG output: 4:2:0 (libjpeg's value 2) or none, 4:4:4 (value 0).
enum class Chroma { Subsampled420, Full444 };

// What one compression is asked for, read from the chosen mode: the target size in KB (the "size"
// mode), the JPEG quality (the "quality" mode's value, 85 otherwise), the longest side allowed in
// pixels (the "dimension" mode), the chroma subsampling and the output format. An absent or zero
// target or dimension means none.
struct CompressionParams {
  std::optional<int> target_size_kb;
  int quality = 85;
  std::optional<int> max_dimension;
  Chroma subsampling = Chroma::Subsampled420;
  OutputFormat output_format = OutputFormat::Jpeg;
  bool operator==(const CompressionParams&) const = default;
};

// Every output format and chroma subsampling, in the order the program offers them.
inline constexpr std::array<OutputFormat, 2> kOutputFormats{OutputFormat::Jpeg, OutputFormat::Png};
inline constexpr std::array<Chroma, 2> kChromas{Chroma::Subsampled420, Chroma::Full444};

// "auto", "size", "quality", "dimension" (the settings file's and the mode chips' values).
std::string_view mode_text(CompressionMode mode);
std::optional<CompressionMode> parse_mode(std::string_view text);

// "JPEG", "PNG" (settings file and combobox values, compared exactly).
std::string_view output_format_text(OutputFormat format);
std::optional<OutputFormat> parse_output_format(std::string_view text);
// The core's reading of a format name from anywhere else: "PNG" in any case is PNG; every other
// text, the empty one included, is JPEG.
OutputFormat output_format_named(std::string_view name);
// The file extension without its dot: "jpg", "png".
std::string_view output_format_extension(OutputFormat format);

// "4:2:0 (kecil)", "4:4:4 (terbaik)" (settings file and combobox values, compared exactly).
std::string_view chroma_label(Chroma chroma);
std::optional<Chroma> parse_chroma_label(std::string_view label);
// 2 for 4:2:0, 0 for 4:4:4.
int chroma_value(Chroma chroma);
// 0 gives 4:4:4, every other value 4:2:0.
Chroma chroma_from_value(int value);

}  // namespace kavro
