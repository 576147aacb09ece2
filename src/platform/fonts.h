// Fonts: the widgets name the Windows families "Segoe UI", "Consolas" and "Segoe MDL2
// Assets"; on Linux the program makes fontconfig resolve them to Lato, DejaVu Sans Mono and
// the icon font generated at build time ("KAVRO Icons"), before Tk starts.
#pragma once

#include <filesystem>
#include <string>

namespace kavro::platform {

// The packaged face that stands in for "Segoe UI": of Debian's sans faces the one whose advance
// widths come closest to Segoe UI's (the lower-case alphabet as wide, the window's texts within
// 2 %), so the texts take the room the layout was made for.
inline constexpr const char* kSegoeUiStandIn = "Lato";

// Family name of the generated icon font, and its file name.
inline constexpr const char* kIconFontFamily = "KAVRO Icons";
inline constexpr const char* kIconFontFileName = "kavro-icons.ttf";

// An installed program keeps its data in this folder, relative to the folder of its
// executable (PREFIX/bin -> PREFIX/share/kavro-pro): the icon font in its "fonts" folder
// and a fonts.conf that adds that folder relative to itself.
inline constexpr const char* kInstalledDataDir = "../share/kavro-pro";
inline constexpr const char* kInstalledFontsConfig = "fonts.conf";

struct FontSetup {
  std::filesystem::path config_file;  // the fonts.conf written (empty on failure)
  std::filesystem::path icon_font;    // the icon font used (empty when none was found)
  bool ok = false;                    // FONTCONFIG_FILE points at config_file
};

// Points FONTCONFIG_FILE at a configuration that adds the icon font's folder, maps the
// three families and includes the configuration the process would otherwise use. An
// installed program uses its installed fonts.conf when FONTCONFIG_FILE was not set to
// another configuration; otherwise a fontconfig file is written to the user's cache.
// Must run before the first Tk interpreter opens a font. Never throws; on failure fonts
// stay as the system resolves them. Calling it again gives the same setup.
FontSetup setup_fonts() noexcept;

// The data folder of the installed program (kInstalledDataDir from the executable's
// folder), or empty when the program does not run from an installation.
std::filesystem::path installed_data_dir();

// The generated icon font: the installed one when the program runs from an installation,
// otherwise the file in the build tree, otherwise kavro-icons.ttf next to the executable
// (or in fonts/ beside it). Empty when absent.
std::filesystem::path icon_font_file();

// Text of a fonts.conf that adds `font_dir` (nothing when empty; when `relative`, a path
// relative to the folder of the fonts.conf itself), maps the Windows families and
// includes `base_config`.
std::string fonts_config_text(const std::filesystem::path& font_dir, bool relative,
                              const std::string& base_config);

// The fonts.conf an installation ships: its fonts folder, relative, and the system's
// configuration.
std::string installed_fonts_config_text();

// The TrueType file for the bold letter of the application icon (DejaVu Sans Bold),
// or empty when it is not installed.
std::string app_icon_font_path();

}  // namespace kavro::platform
