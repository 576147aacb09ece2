#pragma once
// Cutting a long outside text down to what a dialog can show.
#include <cstddef>
#include <string>
#include <string_view>

namespace kavro {

// The ellipsis an excerpt ends in when something was cut: U+2026.
inline constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

// At most the first `max_chars` characters and `max_lines` lines of `text`, then kEllipsis when
// anything was left out; a text within both bounds comes back whole. A character is one UTF-8
// sequence (a stray continuation byte counts with the character before it), so a multi-byte
// character is never split. A line ends at "\n", which belongs to it: a text of `max_lines` lines
// whose last one ends in "\n" is whole, and an excerpt cut after its last line drops that "\n".
inline std::string text_excerpt(std::string_view text, std::size_t max_chars, std::size_t max_lines) {
  std::size_t chars = 0;
  std::size_t lines = 1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) == 0x80 && i > 0) continue;  // inside the character before
    if (chars == max_chars) return std::string(text.substr(0, i)) + std::string(kEllipsis);
    ++chars;
    if (b == '\n') {
      if (i + 1 == text.size()) break;  // the last line's own break
      if (lines == max_lines) return std::string(text.substr(0, i)) + std::string(kEllipsis);
      ++lines;
    }
  }
  return std::string(text);
}

}  // namespace kavro
