/*
 * Builds a framed text box sized to its longest line, measuring in characters because the bullet
 * takes several bytes in UTF-8.
 */
#include "banner.h"

#include <vector>

#include "config/app_config.h"
#include "util/text_util.h"

namespace kavro {

namespace {

std::string repeat(const std::string& s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

std::string _banner(const std::string& version) {
  const std::vector<std::string> lines{AppConfig::APP_NAME + " v" + version,
                                       "Kompresi Cerdas \u2022 Tanpa Hilang",
                                       "Responsive \u2022 Dark/Light Mode"};
  std::size_t longest = 0;
  for (const auto& l : lines) longest = std::max(longest, utf8_length(l));
  const std::size_t w = longest + 4;
  std::string out = "\u2554" + repeat("\u2550", w) + "\u2557\n";
  // Padding is at least 2, so the unsigned subtraction cannot wrap; with w = 34, a 28-character
  // line gets 4 trailing spaces.
  for (const auto& l : lines) out += "\u2551  " + l + std::string(w - 2 - utf8_length(l), ' ') + "\u2551\n";
  out += "\u255a" + repeat("\u2550", w) + "\u255d";
  return out;
}

}  // namespace kavro
