#pragma once
// The program's fixed settings: product texts, endpoints, window defaults, palettes, naming formats,
// accepted extensions and output choices, plus three helpers that turn a user's choice into what the
// code needs. Nothing here changes at run time; safe to use from any thread.
#include <array>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavro {

// A colour palette: 16 named roles, each a "#rrggbb" text.
struct Palette {
  static constexpr std::size_t kSize = 16;
  using Entry = std::pair<std::string_view, std::string_view>;
  // The role names in the palette's key order.
  static constexpr std::array<std::string_view, kSize> ROLES = {
      "bg",          "bg2",    "bg3",    "bg4",       "fg",
      "fg2",         "fg3",    "accent", "accent2",   "success",
      "warning",     "danger", "border", "on_accent", "on_accent_muted",
      "accent_hover"};

  std::string_view bg, bg2, bg3, bg4;
  std::string_view fg, fg2, fg3;
  std::string_view accent, accent2;
  std::string_view success, warning, danger;
  std::string_view border;
  std::string_view on_accent, on_accent_muted, accent_hover;

  // (role name, colour) in key order.
  std::array<Entry, kSize> entries() const;
  // The colour of a role named by data (a status-dot role...); nothing for an unknown name.
  std::optional<std::string_view> role(std::string_view name) const;
};

// One role of a palette, named in the code (`&Palette::bg2`) so that a misspelt role does not build.
using PaletteRole = std::string_view Palette::*;

struct NamedPalette {
  std::string_view name;
  const Palette* palette;
};

// The network endpoints of a build: the base address, the release check and the usage report.
struct Endpoints {
  std::string base_url;
  std::string update_check_url;
  std::string usage_url;
};

// The endpoints on `host`: "https://<host>/kavro", and beneath it "/update.json" and "/counter.php".
// An empty host has no endpoint at all (three empty texts): a build without one sends nothing.
Endpoints endpoints_for_host(std::string_view host);

class AppConfig {
 public:
  static const std::string APP_NAME;
  static const std::string VERSION;
  static const std::string APP_DESCRIPTION;
  static const std::string APP_AUTHOR;
  static const std::string CONTACT_EMAIL;
  static const std::string LICENSE_NAME;
  static const std::string LICENSE_TEXT;
  static const std::string SUPPORT_URL;
  static const std::string APP_BASE_URL;
  static const std::string UPDATE_CHECK_URL;
  static const std::string USAGE_URL;
  static constexpr int DONATION_NAG_LIMIT = 2;
  static constexpr int DEFAULT_WIDTH = 950;
  static constexpr int DEFAULT_HEIGHT = 680;
  static constexpr int DEFAULT_QUALITY = 85;
  static constexpr int DEFAULT_MAX_DIMENSION = 1920;

  static const Palette DARK;
  static const Palette LIGHT;
  // "dark" first, "light" second.
  static const std::array<NamedPalette, 2> THEMES;
  // The palette of a theme name (compared exactly), or nullptr.
  static const Palette* theme(std::string_view name);

  static const std::string DEFAULT_NAME_FORMAT;
  static const std::vector<std::pair<std::string, std::string>> NAME_FORMATS;
  // The accepted input extensions: the image files' own list (kSupportedFormats), not a copy.
  static const std::vector<std::string>& SUPPORTED_FORMATS;
  static constexpr std::pair<int, int> MAX_PREVIEW_SIZE{400, 300};
  static const std::string DEFAULT_OUTPUT_FORMAT;
  static const std::vector<std::string> OUTPUT_FORMATS;
  static const std::vector<std::pair<std::string, int>> SUBSAMPLING_OPTIONS;
  static const std::string DEFAULT_SUBSAMPLING;

  // 0 for "4:4:4 (terbaik)", 2 for "4:2:0 (kecil)" and for any other text.
  static int subsampling_value(std::string_view label);
  // "png" for "PNG" in any case, "jpg" for everything else (an absent format included).
  static std::string output_extension(std::optional<std::string_view> output_format);
  // A base file name (no extension) from a naming-format label and, for "Custom", the user's text.
  static std::string get_filename(std::string_view format_str,
                                  std::optional<std::string_view> custom_name = std::nullopt);
  // The same with an explicit local time, for tests.
  static std::string get_filename_at(std::string_view format_str, std::optional<std::string_view> custom_name,
                                     const struct ::tm& local_time);
};

}  // namespace kavro
