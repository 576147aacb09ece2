/*
 * Pins the values of the application's configuration and checks the functions that derive
 * something from it: endpoint addresses, theme lookup, chroma number, file extension and output
 * file name. The tests share no mutable state and can run in any order. Many compare exact
 * literals, so a deliberate change to a constant, palette or label has to be made here as well.
 * File names are checked against a hand-built time, and one separate test reads the real clock.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <set>

#include "config/app_config.h"

using kavro::AppConfig;

namespace {

// tm_year counts from 1900 and tm_mon from zero, so these fields hold 126 and 2. Day, month, hour,
// minute and second are all single digits, which makes a missing leading zero show up: the default
// name has to read 07032026-090503.
struct ::tm fixed_time() {
  struct ::tm t {};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 2;  // March
  t.tm_mday = 7;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 3;
  return t;
}

}  // namespace

TEST(AppConfig, ConstantsAndEndpoints) {
  EXPECT_EQ(AppConfig::APP_NAME, "KAVRO Pro");
  EXPECT_EQ(AppConfig::VERSION, "1.0.0");
  EXPECT_EQ(AppConfig::APP_DESCRIPTION, "Kompresi Cerdas \xE2\x80\xA2 Tanpa Hilang Kualitas");
  // The branch taken depends on the configured host; with one, both endpoints have to extend the
  // same https base.
  if (AppConfig::APP_BASE_URL.empty()) {
    // No host configured: no endpoint at all, so nothing is ever sent.
    EXPECT_EQ(AppConfig::UPDATE_CHECK_URL, "");
    EXPECT_EQ(AppConfig::USAGE_URL, "");
  } else {
    EXPECT_EQ(AppConfig::UPDATE_CHECK_URL, AppConfig::APP_BASE_URL + "/update.json");
    EXPECT_EQ(AppConfig::USAGE_URL, AppConfig::APP_BASE_URL + "/counter.php");
    EXPECT_EQ(AppConfig::APP_BASE_URL.rfind("https://", 0), 0u);
    EXPECT_EQ(AppConfig::APP_BASE_URL.substr(AppConfig::APP_BASE_URL.size() - 6), "/kavro");
  }
  EXPECT_EQ(AppConfig::DEFAULT_WIDTH, 950);
  EXPECT_EQ(AppConfig::DEFAULT_HEIGHT, 680);
  EXPECT_EQ(AppConfig::DONATION_NAG_LIMIT, 2);
  // Entries need the dot and lower case, because _on_drop compares them with the end of a
  // lower-cased path. Vector equality also fixes their order.
  EXPECT_EQ(AppConfig::SUPPORTED_FORMATS,
            (std::vector<std::string>{".jpg", ".jpeg", ".png", ".bmp", ".gif", ".tiff", ".webp"}));
  EXPECT_EQ(AppConfig::OUTPUT_FORMATS, (std::vector<std::string>{"JPEG", "PNG"}));
  EXPECT_EQ(AppConfig::DEFAULT_OUTPUT_FORMAT, "JPEG");
  EXPECT_EQ(AppConfig::SUBSAMPLING_OPTIONS,
            (std::vector<std::pair<std::string, int>>{{"4:2:0 (kecil)", 2}, {"4:4:4 (terbaik)", 0}}));
  EXPECT_EQ(AppConfig::DEFAULT_SUBSAMPLING, "4:2:0 (kecil)");
  EXPECT_EQ(AppConfig::LICENSE_NAME, "MIT");
}

TEST(AppConfig, EndpointsForAHost) {
  struct Case {
    std::string_view host;
    kavro::Endpoints expected;
  };
  // The host goes in unchanged, port included, and "/kavro" follows it before each file name.
  const Case cases[] = {
      {"kavro.example",
       {"https://kavro.example/kavro", "https://kavro.example/kavro/update.json",
        "https://kavro.example/kavro/counter.php"}},
      {"127.0.0.1:8443",
       {"https://127.0.0.1:8443/kavro", "https://127.0.0.1:8443/kavro/update.json",
        "https://127.0.0.1:8443/kavro/counter.php"}},
      // No host configured: no endpoint at all, so nothing is ever sent.
      {"", {"", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host));
    const kavro::Endpoints e = kavro::endpoints_for_host(c.host);
    EXPECT_EQ(e.base_url, c.expected.base_url);
    EXPECT_EQ(e.update_check_url, c.expected.update_check_url);
    EXPECT_EQ(e.usage_url, c.expected.usage_url);
  }
}

TEST(AppConfig, LicenceTextHas21LinesOfAtMost78Characters) {
  std::vector<std::string> lines;
  std::string cur;
  for (char c : AppConfig::LICENSE_TEXT) {
    if (c == '\n') {
      lines.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  // No newline follows the last line, so it is added after the loop: 20 newlines give the 21 lines
  // expected. A newline at the very end of the text would add an empty line and fail the count.
  lines.push_back(cur);
  ASSERT_EQ(lines.size(), 21u);
  std::size_t longest = 0;
  for (const auto& l : lines) longest = std::max(longest, l.size());
  // Equality, so at least one line has to reach 78 bytes exactly.
  EXPECT_EQ(longest, 78u);
  EXPECT_EQ(lines[0], "MIT License");
}

TEST(AppConfig, PalettesHaveTheSixteenRolesInOrder) {
  const std::vector<std::string> keys{"bg",          "bg2",    "bg3",    "bg4",       "fg",
                                      "fg2",         "fg3",    "accent", "accent2",   "success",
                                      "warning",     "danger", "border", "on_accent", "on_accent_muted",
                                      "accent_hover"};
  ASSERT_EQ(AppConfig::THEMES[0].name, "dark");
  ASSERT_EQ(AppConfig::THEMES[1].name, "light");
  // regex_match has to cover the whole string, so short forms like #fff and capital hex digits
  // fail.
  const std::regex colour("#[0-9a-f]{6}");
  for (const auto& t : AppConfig::THEMES) {
    std::size_t i = 0;
    for (const auto& [k, v] : t.palette->entries()) {
      EXPECT_EQ(k, keys[i++]);
      EXPECT_TRUE(std::regex_match(std::string(v), colour)) << v;
    }
  }
  EXPECT_EQ(AppConfig::DARK.bg, "#0a0a0f");
  EXPECT_EQ(AppConfig::LIGHT.accent_hover, "#520f57");
  EXPECT_EQ(AppConfig::DARK.role("bg"), AppConfig::DARK.bg);
  EXPECT_EQ(AppConfig::LIGHT.role("accent_hover"), "#520f57");
  // Roles that are the same in both palettes.
  std::set<std::string> same;
  for (const auto& [k, v] : AppConfig::DARK.entries())
    if (AppConfig::LIGHT.role(k) == v) same.insert(std::string(k));
  // ThemeSwitch::colour_map makes no entry for these roles. They are compared as a set, so palette
  // order plays no part.
  EXPECT_EQ(same, (std::set<std::string>{"fg3", "on_accent", "on_accent_muted"}));
  // Addresses are compared: the lookup returns the palette object itself, not a copy. Names are
  // case-sensitive, and the null for an unknown one is what makes ThemeSwitch fall back to dark.
  EXPECT_EQ(AppConfig::theme("light"), &AppConfig::LIGHT);
  EXPECT_EQ(AppConfig::theme("Light"), nullptr);
  // A role name that is not in the palette finds nothing (it never throws).
  EXPECT_FALSE(AppConfig::DARK.role("nope").has_value());
  EXPECT_FALSE(AppConfig::DARK.role("").has_value());
  EXPECT_EQ(kavro::Palette::ROLES.size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(kavro::Palette::ROLES[i], keys[i]);
}

TEST(AppConfig, PaletteColoursInKeyOrder) {
  auto joined = [](const kavro::Palette& p) {
    std::string out;
    // A space follows each entry, the last included, hence the space that ends both expected
    // strings.
    for (const auto& [k, v] : p.entries()) out += std::string(k) + "=" + std::string(v) + " ";
    return out;
  };
  EXPECT_EQ(joined(AppConfig::DARK),
            "bg=#0a0a0f bg2=#14141e bg3=#1e1e2e bg4=#2a2a3e fg=#ffffff fg2=#a8a8b8 fg3=#6c6c8a "
            "accent=#a21caf accent2=#86198f success=#10b981 warning=#f59e0b danger=#ef4444 border=#2a2a3e "
            "on_accent=#ffffff on_accent_muted=#f3d9f7 accent_hover=#6b0f74 ");
  EXPECT_EQ(joined(AppConfig::LIGHT),
            "bg=#f5f5fa bg2=#ffffff bg3=#f0f0f5 bg4=#e8e8ee fg=#1a1a2e fg2=#4a4a5e fg3=#6c6c8a "
            "accent=#86198f accent2=#701a75 success=#059669 warning=#d97706 danger=#dc2626 border=#d1d1d9 "
            "on_accent=#ffffff on_accent_muted=#f3d9f7 accent_hover=#520f57 ");
  // Each named field is the colour its role lists.
  for (const auto& t : AppConfig::THEMES)
    for (const auto& [k, v] : t.palette->entries()) EXPECT_EQ(t.palette->role(k), v) << k;
  EXPECT_EQ(AppConfig::LIGHT.border, "#d1d1d9");
  EXPECT_EQ(AppConfig::DARK.on_accent_muted, "#f3d9f7");
}

TEST(AppConfig, SubsamplingValue) {
  // Of these, only the full label gives 0: the bare "4:4:4", or the label with a trailing space,
  // falls back to 2 like the empty string.
  const std::vector<std::pair<std::string, int>> cases{
      {"4:4:4 (terbaik)", 0}, {"4:2:0 (kecil)", 2}, {"4:4:4", 2}, {"4:4:4 (terbaik) ", 2}, {"", 2}};
  for (const auto& [label, value] : cases) EXPECT_EQ(AppConfig::subsampling_value(label), value) << label;
}

TEST(AppConfig, OutputExtension) {
  // PNG is matched without regard to letter case; an empty, missing or other format comes out as
  // jpg.
  const std::vector<std::pair<std::optional<std::string_view>, std::string>> cases{
      {"PNG", "png"}, {"png", "png"},        {"Png", "png"}, {"JPEG", "jpg"},
      {"", "jpg"},    {std::nullopt, "jpg"}, {"WEBP", "jpg"}};
  for (const auto& [fmt, ext] : cases) EXPECT_EQ(AppConfig::output_extension(fmt), ext);
}

TEST(AppConfig, GetFilenameCases) {
  const auto t = fixed_time();
  struct Case {
    std::string format;
    std::optional<std::string> custom;
    std::string expected;
  };
  // Custom text counts only when the format is exactly "Custom" and something is left after
  // trimming; otherwise an unrecognised format uses the DDMMYYYY-HHMMSS pattern. Each of the nine
  // punctuation characters turns into one dash, while inner spaces and trailing dots stay.
  const std::vector<Case> cases{
      {"DDMMYYYY-HHMMSS", std::nullopt, "07032026-090503"},
      {"YYYYMMDD-HHMMSS", std::nullopt, "20260307-090503"},
      {"DD-MM-YYYY HH-MM", std::nullopt, "07-03-2026 09-05"},
      {"Custom", std::string("liburan"), "liburan"},
      {"Custom", std::string("   "), "07032026-090503"},
      {"Custom", std::string(""), "07032026-090503"},
      {"Custom", std::nullopt, "07032026-090503"},
      {"Custom", std::string("<>:\"/\\|?*"), "---------"},
      {"Custom", std::string("  a/b  "), "a-b"},
      {"Custom", std::string("\t\n foto liburan \xE3\x80\x80"),
       "foto liburan"},  // tab, newline, ideographic space
      {"Custom", std::string("con.txt.."), "con.txt.."},
      {"custom", std::string("x"), "07032026-090503"},
      {"ddmmyyyy-hhmmss", std::nullopt, "07032026-090503"},
      {"anything", std::string("x"), "07032026-090503"},
  };
  for (const auto& c : cases) {
    // Keeps a missing text distinct from an empty one. The view points into c, which outlives the
    // call.
    std::optional<std::string_view> custom;
    if (c.custom) custom = *c.custom;
    EXPECT_EQ(AppConfig::get_filename_at(c.format, custom, t), c.expected)
        << c.format << " / " << c.custom.value_or("<none>");
  }
}

TEST(AppConfig, GetFilenameUsesTheClock) {
  // The clock decides the digits, so only their shape is checked: eight, a dash, then six, with a
  // year from 2000 to 2099.
  const std::string name = AppConfig::get_filename("YYYYMMDD-HHMMSS");
  EXPECT_TRUE(std::regex_match(name, std::regex("20[0-9]{6}-[0-9]{6}"))) << name;
}
