#pragma once
// Small ASCII text helpers shared by the core and the window.
#include <cctype>
#include <string>
#include <string_view>

namespace kavro {

inline std::string ascii_lower(std::string_view in) {
  std::string s(in);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

inline std::string ascii_upper(std::string_view in) {
  std::string s(in);
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Without leading and trailing white space (space, tab, line breaks, vertical tab, form feed).
inline std::string strip_space(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

}  // namespace kavro
