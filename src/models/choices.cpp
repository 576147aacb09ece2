/*
 * Translates the typed compression choices to text or numbers and back. Each enum has one constant
 * table that serves both printing and parsing, so a printed text parses back to the same value.
 * Parsing from the tables reports unknown text, while output_format_named and chroma_from_value
 * always settle on a value.
 */
#include "models/choices.h"

#include <array>
#include <utility>

#include "util/text_util.h"

namespace kavro {

namespace {

// Exact, case-sensitive match; unknown text gives nullopt and leaves the default to the caller.
template <class E, std::size_t N>
std::optional<E> find_text(const std::array<std::pair<E, std::string_view>, N>& table,
                           std::string_view text) {
  for (const auto& [value, name] : table)
    if (name == text) return value;
  return std::nullopt;
}

// A value missing from its table silently prints as the first entry, such as "auto" for a mode, so
// a new enumerator needs its own row.
template <class E, std::size_t N>
std::string_view text_of(const std::array<std::pair<E, std::string_view>, N>& table, E value) {
  for (const auto& [v, name] : table)
    if (v == value) return name;
  return table.front().second;
}

constexpr std::array<std::pair<CompressionMode, std::string_view>, 4> kModes{{
    {CompressionMode::Auto, "auto"},
    {CompressionMode::Size, "size"},
    {CompressionMode::Quality, "quality"},
    {CompressionMode::Dimension, "dimension"},
}};
constexpr std::array<std::pair<OutputFormat, std::string_view>, 2> kFormats{{
    {OutputFormat::Jpeg, "JPEG"},
    {OutputFormat::Png, "PNG"},
}};
constexpr std::array<std::pair<Chroma, std::string_view>, 2> kChroma{{
    {Chroma::Subsampled420, "4:2:0 (kecil)"},
    {Chroma::Full444, "4:4:4 (terbaik)"},
}};

}  // namespace

std::string_view mode_text(CompressionMode mode) { return text_of(kModes, mode); }
std::optional<CompressionMode> parse_mode(std::string_view text) { return find_text(kModes, text); }
std::string_view output_format_text(OutputFormat format) { return text_of(kFormats, format); }
std::optional<OutputFormat> parse_output_format(std::string_view text) { return find_text(kFormats, text); }
OutputFormat output_format_named(std::string_view name) {
  // "png" is raised to "PNG" and matches; "webp" or an empty name ends as JPEG.
  return ascii_upper(name) == output_format_text(OutputFormat::Png) ? OutputFormat::Png : OutputFormat::Jpeg;
}
std::string_view output_format_extension(OutputFormat format) {
  return format == OutputFormat::Png ? "png" : "jpg";
}
std::string_view chroma_label(Chroma chroma) { return text_of(kChroma, chroma); }
std::optional<Chroma> parse_chroma_label(std::string_view label) { return find_text(kChroma, label); }
int chroma_value(Chroma chroma) { return chroma == Chroma::Full444 ? 0 : 2; }
// Not a strict inverse of chroma_value: 1 is read as 4:2:0 and goes back out as 2.
Chroma chroma_from_value(int value) { return value == 0 ? Chroma::Full444 : Chroma::Subsampled420; }

}  // namespace kavro
