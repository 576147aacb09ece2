/*
 * Builds a fontconfig configuration, gets it onto disk and points `FONTCONFIG_FILE` at it.
 * `setup_fonts` drives the work: it finds the icon font, then either takes the installed
 * configuration as it is or generates text, writes it to a per-user folder and names that file in
 * the environment. The one piece of shared state is the base configuration, which is read from the
 * same variable and so has to be captured before that variable is overwritten.
 */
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

constexpr const char* kAppIconFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
constexpr const char* kSystemConfig = "/etc/fonts/fonts.conf";

// Works in one pass over the input, so an ampersand it inserts is never escaped again: `R&D`
// becomes `R&amp;D`. Folder names may hold these characters, and unescaped they would make the XML
// malformed.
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

// The link names the running binary whatever the working directory or `argv[0]` is. A failed read
// gives an empty path, which callers take as having no executable folder.
fs::path executable_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path();
}

// The `error_code` overload turns a missing or unreachable path into false instead of an
// exception. Symbolic links are followed, so a link to a font file counts.
bool is_file(const fs::path& p) {
  std::error_code ec;
  return !p.empty() && fs::is_regular_file(p, ec);
}

// The configuration the process would have used without us: remembered at the first
// call, so a second call does not include our own file.
const std::string& base_config() {
  // An empty variable counts as unset. `setup_fonts` reaches this before its `setenv`; a first
  // call after it would make the generated file include itself.
  static const std::string base = [] {
    const char* v = std::getenv("FONTCONFIG_FILE");
    return std::string(v && *v ? v : kSystemConfig);
  }();
  return base;
}

// Both names go into the XML unescaped, so they must hold no reserved characters; the callers pass
// constants.
void alias(std::ostringstream& out, const char* family, const char* target) {
  out << "  <match target=\"pattern\">\n"
      << "    <test qual=\"any\" name=\"family\"><string>" << family << "</string></test>\n"
      << "    <edit name=\"family\" mode=\"assign\" binding=\"strong\"><string>" << target
      << "</string></edit>\n"
      << "  </match>\n";
}

// Relative values are passed over because they would depend on the working directory. The user id
// in the last resort keeps users of a shared temporary folder apart.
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
  // The process id keeps two instances that write the same file at once from sharing a temporary
  // file.
  tmp += ".tmp" + std::to_string(getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    // A failed open also ends here, since the stream is then already in a failed state; that is
    // why the result of creating the folder needs no check.
    if (!out.flush()) return false;
  }
  fs::rename(tmp, file, ec);
  if (ec) fs::remove(tmp, ec);
  return !ec;
}

}  // namespace

std::string fonts_config_text(const fs::path& font_dir, bool relative, const std::string& base) {
  std::ostringstream out;
  out << "<?xml version=\"1.0\"?>\n"
      << "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
      << "<!-- KAVRO Pro: maps the Windows families it uses. -->\n"
      << "<fontconfig>\n";
  if (!font_dir.empty()) {
    out << (relative ? "  <dir prefix=\"relative\">" : "  <dir>") << xml_escape(font_dir.string())
        << "</dir>\n";
  }
  alias(out, "Segoe UI", kSegoeUiStandIn);
  alias(out, "Consolas", "DejaVu Sans Mono");
  alias(out, "Segoe MDL2 Assets", kIconFontFamily);
  // The base comes after the family rules because fontconfig applies rules in order: its own rules
  // then already see "Lato" in place of "Segoe UI". A missing base file is tolerated.
  out << "  <include ignore_missing=\"yes\">" << xml_escape(base) << "</include>\n"
      << "</fontconfig>\n";
  return out.str();
}

std::string installed_fonts_config_text() { return fonts_config_text("fonts", true, kSystemConfig); }

fs::path installed_data_dir() {
  const fs::path exe_dir = executable_dir();
  if (exe_dir.empty()) return {};
  // Folds the `..` by text alone: `/usr/bin` gives `/usr/share/kavro-pro`. Whether that folder
  // exists decides if this counts as an installation.
  const fs::path dir = (exe_dir / kInstalledDataDir).lexically_normal();
  std::error_code ec;
  return fs::is_directory(dir, ec) ? dir : fs::path();
}

fs::path icon_font_file() {
  const fs::path installed = installed_data_dir();
  if (!installed.empty() && is_file(installed / "fonts" / kIconFontFileName)) {
    return installed / "fonts" / kIconFontFileName;
  }
#ifdef KAVRO_ICON_FONT_FILE
  if (is_file(KAVRO_ICON_FONT_FILE)) return KAVRO_ICON_FONT_FILE;
#endif
  fs::path dir = executable_dir();
  if (dir.empty()) return {};
  for (const fs::path& p : {dir / kIconFontFileName, dir / "fonts" / kIconFontFileName}) {
    if (is_file(p)) return p;
  }
  return {};
}

std::string app_icon_font_path() { return is_file(kAppIconFont) ? kAppIconFont : std::string(); }

FontSetup setup_fonts() noexcept {
  FontSetup result;
  try {
    result.icon_font = icon_font_file();
    // The installed fonts.conf serves as it is when it adds the very font chosen and the
    // environment names no configuration of its own (which it does not include).
    const fs::path installed = installed_data_dir();
    // On a repeated call `base_config()` still holds the system file, although the variable now
    // names the installed one, so the same branch is taken again.
    if (!installed.empty() && base_config() == kSystemConfig &&
        result.icon_font == installed / "fonts" / kIconFontFileName &&
        is_file(installed / kInstalledFontsConfig)) {
      result.config_file = installed / kInstalledFontsConfig;
      result.ok = setenv("FONTCONFIG_FILE", result.config_file.c_str(), 1) == 0;
      return result;
    }
    const fs::path font_dir = result.icon_font.empty() ? fs::path() : result.icon_font.parent_path();
    std::string text = fonts_config_text(font_dir, false, base_config());
    // One file per distinct content, so builds with their fonts in other folders never
    // rewrite a file another running process reads.
    fs::path file =
        config_folder() / ("fonts-" + std::to_string(std::hash<std::string>{}(text)&0xffffffffu) + ".conf");
    // The name carries the low 32 bits of the text's hash, so the same text leads to the same file
    // on a later call, which is then left untouched.
    if (!write_if_changed(file, text)) {
      // Second attempt, under the same file name in a per-user temporary folder. If this reports
      // failure too, the result goes back with `ok` false and no `config_file`, and the
      // environment is unchanged.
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
