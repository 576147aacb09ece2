#include "platform/fonts.h"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <system_error>

#include <unistd.h>

namespace kavro::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kIconFontName = "kavro-icons.ttf";
constexpr const char* kAppIconFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
constexpr const char* kSystemConfig = "/etc/fonts/fonts.conf";

std::string xml_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

fs::path executable_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path();
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return !p.empty() && fs::is_regular_file(p, ec);
}

// The configuration the process would have used without us: remembered at the first
// call, so a second call does not include our own file.
const std::string& base_config() {
  static const std::string base = [] {
    const char* v = std::getenv("FONTCONFIG_FILE");
    return std::string(v && *v ? v : kSystemConfig);
  }();
  return base;
}

void alias(std::ostringstream& out, const char* family, const char* target) {
  out << "  <match target=\"pattern\">\n"
      << "    <test qual=\"any\" name=\"family\"><string>" << family << "</string></test>\n"
      << "    <edit name=\"family\" mode=\"assign\" binding=\"strong\"><string>" << target
      << "</string></edit>\n"
      << "  </match>\n";
}

std::string config_text(const fs::path& icon_font) {
  std::ostringstream out;
  out << "<?xml version=\"1.0\"?>\n"
      << "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
      << "<!-- Written by KAVRO Pro at start-up: maps the Windows families it uses. -->\n"
      << "<fontconfig>\n";
  if (!icon_font.empty()) {
    out << "  <dir>" << xml_escape(icon_font.parent_path().string()) << "</dir>\n";
  }
  alias(out, "Segoe UI", "Open Sans");
  alias(out, "Consolas", "DejaVu Sans Mono");
  alias(out, "Segoe MDL2 Assets", kIconFontFamily);
  out << "  <include ignore_missing=\"yes\">" << xml_escape(base_config()) << "</include>\n"
      << "</fontconfig>\n";
  return out.str();
}

fs::path config_folder() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache && *cache == '/') return fs::path(cache) / "kavro-pro";
  const char* home = std::getenv("HOME");
  if (home && *home == '/') return fs::path(home) / ".cache" / "kavro-pro";
  return fs::temp_directory_path() / ("kavro-pro-" + std::to_string(getuid()));
}

// Writes `text` to `file` unless it already holds exactly that (a running process
// watching the file then sees no change). Temporary file + rename: readers never see a
// half-written file.
bool write_if_changed(const fs::path& file, const std::string& text) {
  {
    std::ifstream in(file, std::ios::binary);
    if (in) {
      std::ostringstream have;
      have << in.rdbuf();
      if (have.str() == text) return true;
    }
  }
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  fs::path tmp = file;
  tmp += ".tmp" + std::to_string(getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
  }
  fs::rename(tmp, file, ec);
  if (ec) fs::remove(tmp, ec);
  return !ec;
}

}  // namespace

fs::path icon_font_file() {
#ifdef KAVRO_ICON_FONT_FILE
  if (is_file(KAVRO_ICON_FONT_FILE)) return KAVRO_ICON_FONT_FILE;
#endif
  fs::path dir = executable_dir();
  if (dir.empty()) return {};
  for (const fs::path& p : {dir / kIconFontName, dir / "fonts" / kIconFontName}) {
    if (is_file(p)) return p;
  }
  return {};
}

std::string app_icon_font_path() { return is_file(kAppIconFont) ? kAppIconFont : std::string(); }

FontSetup setup_fonts() noexcept {
  FontSetup result;
  try {
    result.icon_font = icon_font_file();
    std::string text = config_text(result.icon_font);
    // One file per distinct content, so builds with their fonts in other folders never
    // rewrite a file another running process reads.
    fs::path file = config_folder() /
                    ("fonts-" + std::to_string(std::hash<std::string>{}(text) & 0xffffffffu) + ".conf");
    if (!write_if_changed(file, text)) {
      file = fs::temp_directory_path() / ("kavro-pro-" + std::to_string(getuid())) / file.filename();
      if (!write_if_changed(file, text)) return result;
    }
    result.config_file = file;
    result.ok = setenv("FONTCONFIG_FILE", file.c_str(), 1) == 0;
  } catch (...) {
    result.ok = false;
  }
  return result;
}

}  // namespace kavro::platform
