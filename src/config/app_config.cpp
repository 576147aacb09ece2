/*
 * Defines the product's constant texts, palettes and choice lists, and turns a chosen label into a
 * palette, chroma value, extension or base file name. Build macros can replace the author,
 * contact, support address, host and licence holder; the three endpoint texts all derive from that
 * one host. The output and chroma lists are filled from the tables in choices.h while statics are
 * initialised, so static initialisers in other source files must not read them. File names pass
 * through formatting or the user's text, then character replacement, trimming and a fallback.
 */
#include "config/app_config.h"

#include "models/choices.h"
#include "models/image_io.h"

#include <ctime>

#include "util/text_util.h"

#ifndef KAVRO_APP_AUTHOR
#define KAVRO_APP_AUTHOR "KAVRO Developer"
#endif
#ifndef KAVRO_CONTACT_EMAIL
#define KAVRO_CONTACT_EMAIL "hello@kavro.example"
#endif
#ifndef KAVRO_SUPPORT_URL
#define KAVRO_SUPPORT_URL "https://saweria.example/kavro"
#endif
#ifndef KAVRO_BASE_HOST
// A bare host name: endpoints_for_host puts the scheme in front and the path behind, so neither
// belongs here.
#define KAVRO_BASE_HOST ""
#endif
#ifndef KAVRO_LICENSE_HOLDER
// Must expand to a string literal, because LICENSE_TEXT joins it to its neighbours at compile
// time.
#define KAVRO_LICENSE_HOLDER "KAVRO Developer"
#endif

namespace kavro {

std::array<Palette::Entry, Palette::kSize> Palette::entries() const {
  // Paired with ROLES by index alone. Both lists must keep the same order; since every element has
  // the same type, a swap would still build and give roles each other's colours.
  const std::array<std::string_view, kSize> colours = {
      bg,          bg2,    bg3,    bg4,       fg,
      fg2,         fg3,    accent, accent2,   success,
      warning,     danger, border, on_accent, on_accent_muted,
      accent_hover};
  std::array<Entry, kSize> out;
  for (std::size_t i = 0; i < kSize; ++i) out[i] = {ROLES[i], colours[i]};
  return out;
}

std::optional<std::string_view> Palette::role(std::string_view name) const {
  // The array is a temporary, but the returned view refers to the palette's own text and so stays
  // valid after the loop.
  for (const auto& [k, v] : entries())
    if (k == name) return v;
  return std::nullopt;
}

const std::string AppConfig::APP_NAME = "KAVRO Pro";
const std::string AppConfig::VERSION = "1.0.0";
const std::string AppConfig::APP_DESCRIPTION = "Kompresi Cerdas \u2022 Tanpa Hilang Kualitas";
const std::string AppConfig::APP_AUTHOR = KAVRO_APP_AUTHOR;
const std::string AppConfig::CONTACT_EMAIL = KAVRO_CONTACT_EMAIL;
const std::string AppConfig::LICENSE_NAME = "MIT";
const std::string AppConfig::LICENSE_TEXT =
    "MIT License\n"
    "\n"
    "Copyright (c) 2025 " KAVRO_LICENSE_HOLDER
    "\n"
    "\n"
    "Permission is hereby granted, free of charge, to any person obtaining a copy\n"
    "of this software and associated documentation files (the \"Software\"), to deal\n"
    "in the Software without restriction, including without limitation the rights\n"
    "to use, copy, modify, merge, publish, distribute, sublicense, and/or sell\n"
    "copies of the Software, and to permit persons to whom the Software is\n"
    "furnished to do so, subject to the following conditions:\n"
    "\n"
    "The above copyright notice and this permission notice shall be included in all\n"
    "copies or substantial portions of the Software.\n"
    "\n"
    "THE SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR\n"
    "IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY,\n"
    "FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE\n"
    "AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER\n"
    "LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM,\n"
    "OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE\n"
    "SOFTWARE.";
const std::string AppConfig::SUPPORT_URL = KAVRO_SUPPORT_URL;
Endpoints endpoints_for_host(std::string_view host) {
  // Must come before the concatenation, which would otherwise make a non-empty address without a
  // host that callers could not tell from a real one.
  if (host.empty()) return {};
  const std::string base = "https://" + std::string(host) + "/kavro";
  return {base, base + "/update.json", base + "/counter.php"};
}

namespace {
// The endpoints of the host this build was configured with.
const Endpoints& build_endpoints() {
  // Built on the first call, so the three constants below copy from a finished value.
  static const Endpoints endpoints = endpoints_for_host(KAVRO_BASE_HOST);
  return endpoints;
}
}  // namespace

const std::string AppConfig::APP_BASE_URL = build_endpoints().base_url;
const std::string AppConfig::UPDATE_CHECK_URL = build_endpoints().update_check_url;
const std::string AppConfig::USAGE_URL = build_endpoints().usage_url;

// Designated initialisers must follow the member order in Palette. A role left out would still
// compile, as an empty colour.
const Palette AppConfig::DARK{
    .bg = "#0a0a0f",
    .bg2 = "#14141e",
    .bg3 = "#1e1e2e",
    .bg4 = "#2a2a3e",
    .fg = "#ffffff",
    .fg2 = "#a8a8b8",
    .fg3 = "#6c6c8a",
    .accent = "#a21caf",
    .accent2 = "#86198f",
    .success = "#10b981",
    .warning = "#f59e0b",
    .danger = "#ef4444",
    .border = "#2a2a3e",
    .on_accent = "#ffffff",
    .on_accent_muted = "#f3d9f7",
    .accent_hover = "#6b0f74",
};

const Palette AppConfig::LIGHT{
    .bg = "#f5f5fa",
    .bg2 = "#ffffff",
    .bg3 = "#f0f0f5",
    .bg4 = "#e8e8ee",
    .fg = "#1a1a2e",
    .fg2 = "#4a4a5e",
    .fg3 = "#6c6c8a",
    .accent = "#86198f",
    .accent2 = "#701a75",
    .success = "#059669",
    .warning = "#d97706",
    .danger = "#dc2626",
    .border = "#d1d1d9",
    .on_accent = "#ffffff",
    .on_accent_muted = "#f3d9f7",
    .accent_hover = "#520f57",
};

const std::array<NamedPalette, 2> AppConfig::THEMES{
    {{"dark", &AppConfig::DARK}, {"light", &AppConfig::LIGHT}}};

// The comparison is case-sensitive, so "Dark" gives nullptr; callers must test the result before
// using it.
const Palette* AppConfig::theme(std::string_view name) {
  for (const auto& t : THEMES)
    if (t.name == name) return t.palette;
  return nullptr;
}

const std::string AppConfig::DEFAULT_NAME_FORMAT = "DDMMYYYY-HHMMSS";
// The second text is a strftime pattern, except for "custom", which is only a marker.
// get_filename_at compares the labels and holds the patterns itself, so a label or pattern changed
// here must be changed there too.
const std::vector<std::pair<std::string, std::string>> AppConfig::NAME_FORMATS = {
    {"DDMMYYYY-HHMMSS", "%d%m%Y-%H%M%S"},
    {"YYYYMMDD-HHMMSS", "%Y%m%d-%H%M%S"},
    {"DD-MM-YYYY HH-MM", "%d-%m-%Y %H-%M"},
    {"Custom", "custom"},
};
const std::vector<std::string>& AppConfig::SUPPORTED_FORMATS = kSupportedFormats;
// The output choices and their texts come from choices.h, where each is written once.
const std::string AppConfig::DEFAULT_OUTPUT_FORMAT(output_format_text(OutputFormat::Jpeg));
const std::vector<std::string> AppConfig::OUTPUT_FORMATS = [] {
  std::vector<std::string> texts;
  texts.reserve(kOutputFormats.size());
  for (OutputFormat f : kOutputFormats) texts.emplace_back(output_format_text(f));
  return texts;
}();
// Label and value come from the same Chroma, so the text shown and the number used cannot drift
// apart.
const std::vector<std::pair<std::string, int>> AppConfig::SUBSAMPLING_OPTIONS = [] {
  std::vector<std::pair<std::string, int>> options;
  options.reserve(kChromas.size());
  for (Chroma c : kChromas) options.emplace_back(chroma_label(c), chroma_value(c));
  return options;
}();
const std::string AppConfig::DEFAULT_SUBSAMPLING(chroma_label(Chroma::Subsampled420));

int AppConfig::subsampling_value(std::string_view label) {
  // Unknown text falls back to the same Chroma that DEFAULT_SUBSAMPLING shows; change the two
  // together.
  return chroma_value(parse_chroma_label(label).value_or(Chroma::Subsampled420));
}

std::string AppConfig::output_extension(std::optional<std::string_view> output_format) {
  // An absent format is looked up as empty text and so takes the same route as an unknown name.
  return std::string(output_format_extension(output_format_named(output_format.value_or(""))));
}

namespace {

std::string format_time(const char* pattern, const struct ::tm& t) {
  // The longest pattern used here yields 16 characters, well within 64. strftime returns 0 if the
  // result does not fit, which would give an empty string.
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, pattern, &t);
  return std::string(buf, n);
}

// Decodes the UTF-8 code point that starts at `i`; `len` gets its length (1 for a stray byte).
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // The lead byte's high bits give the length: 0xE2 >> 4 is 14, so three bytes. A continuation
  // byte met here matches no case and counts as one.
  int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  // A sequence cut off by the end of the text is read as a single byte, which keeps the loop below
  // inside the view.
  if (i + n > s.size()) n = 1;
  char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < n; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) {
      // A broken sequence consumes only its lead byte, so the caller resumes at the very next byte
      // and skips nothing.
      len = 1;
      return c;
    }
    // Each continuation byte adds six bits: for E3 80 80, cp goes from 3 to 0xC0 to 0x3000, the
    // ideographic space.
    cp = (cp << 6) | (cc & 0x3F);
  }
  len = static_cast<std::size_t>(n);
  return cp;
}

// Unicode white space, as str.isspace() knows it.
bool is_unicode_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20) || cp == 0x85 || cp == 0xA0 ||
         cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

std::string trim_unicode_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t len = 1;
    if (!is_unicode_space(decode_at(s, begin, len))) break;
    begin += len;
  }
  // Walk forward to find the end of the last non-space code point.
  std::size_t end = begin, i = begin;
  while (i < s.size()) {
    std::size_t len = 1;
    char32_t cp = decode_at(s, i, len);
    i += len;
    if (!is_unicode_space(cp)) end = i;
  }
  return std::string(s.substr(begin, end - begin));
}

}  // namespace

std::string AppConfig::get_filename_at(std::string_view format_str,
                                       std::optional<std::string_view> custom_name, const struct ::tm& now) {
  static constexpr const char* kDefaultPattern = "%d%m%Y-%H%M%S";
  std::string name;
  // "Custom" with absent or empty text takes the other branch, where it matches no label and keeps
  // the default pattern.
  if (format_str == "Custom" && custom_name && !custom_name->empty()) {
    name = std::string(*custom_name);
  } else {
    const char* pattern = kDefaultPattern;
    if (format_str == "DDMMYYYY-HHMMSS") pattern = "%d%m%Y-%H%M%S";
    else if (format_str == "YYYYMMDD-HHMMSS") pattern = "%Y%m%d-%H%M%S";
    else if (format_str == "DD-MM-YYYY HH-MM") pattern = "%d-%m-%Y %H-%M";
    name = format_time(pattern, now);
  }
  // Replaces characters that Windows forbids in file names, and both path separators, so "a/b:c"
  // becomes "a-b-c". Working byte by byte cannot split a UTF-8 character, whose multi-byte
  // sequences contain no ASCII values.
  for (char& c : name) {
    switch (c) {
      case '<':
      case '>':
      case ':':
      case '"':
      case '/':
      case '\\':
      case '|':
      case '?':
      case '*': c = '-'; break;
      default: break;
    }
  }
  name = trim_unicode_space(name);
  if (name.empty()) return format_time(kDefaultPattern, now);
  return name;
}

std::string AppConfig::get_filename(std::string_view format_str,
                                    std::optional<std::string_view> custom_name) {
  std::time_t t = std::time(nullptr);
  struct ::tm local {};
  // The _r form fills the caller's own struct instead of a shared static one, so concurrent calls
  // do not overwrite each other's time.
  localtime_r(&t, &local);
  return get_filename_at(format_str, custom_name, local);
}

}  // namespace kavro
