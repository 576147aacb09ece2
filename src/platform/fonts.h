// Fonts: the widgets name the Windows families "Segoe UI", "Consolas" and "Segoe MDL2
// Assets"; on Linux the program makes fontconfig resolve them to Open Sans, DejaVu Sans
// Mono and the icon font generated at build time ("KAVRO Icons"), before Tk starts.
#pragma once

#include <filesystem>
#include <string>

namespace kavro::platform {

// Family name of the generated icon font.
inline constexpr const char* kIconFontFamily = "KAVRO Icons";

struct FontSetup {
  std::filesystem::path config_file;  // the fonts.conf written (empty on failure)
  std::filesystem::path icon_font;    // the icon font used (empty when none was found)
  bool ok = false;                    // FONTCONFIG_FILE points at config_file
};

// Writes a fontconfig file that includes the system's configuration, adds the icon
// font's folder and maps the three families; sets FONTCONFIG_FILE to it. Must run before
// the first Tk interpreter opens a font. Never throws; on failure fonts stay as the
// system resolves them. Calling it again rewrites the same setup.
FontSetup setup_fonts() noexcept;

// The generated icon font: the file in the build tree when it exists, otherwise
// kavro-icons.ttf next to the executable (or in fonts/ beside it). Empty when absent.
std::filesystem::path icon_font_file();

// The TrueType file for the bold letter of the application icon (DejaVu Sans Bold),
// or empty when it is not installed.
std::string app_icon_font_path();

}  // namespace kavro::platform
