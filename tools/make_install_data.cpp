// Build-time generator of what an installation carries besides the program:
//   OUT/fonts.conf                        the fontconfig file of the installed program
//   OUT/kavro-pro.desktop.in              the desktop entry, @KAVRO_EXEC@ standing for the
//                                         program's command (the install fills it in)
//   OUT/icons/<N>x<N>/apps/kavro-pro.png  the application icon at each size N given
// Usage: kavro_make_install_data OUT N...
// The icon is the window's own drawing at each size.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <vips/vips8>

#include "config/app_config.h"
#include "models/app_icon.h"
#include "models/kavro_image.h"
#include "platform/fonts.h"

namespace {

namespace fs = std::filesystem;
using vips::VImage;

void write_text(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}

// Desktop entry values are single lines; a line break would start another key.
std::string entry_value(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += "\\n";
    else if (c == '\\') out += "\\\\";
    else out += c;
  }
  return out;
}

std::string desktop_entry() {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=" +
         entry_value(kavro::AppConfig::APP_NAME) +
         "\n"
         "Comment=" +
         entry_value(kavro::AppConfig::APP_DESCRIPTION) +
         "\n"
         "Exec=@KAVRO_EXEC@\n"
         "Icon=kavro-pro\n"
         "Terminal=false\n"
         "Categories=Graphics;2DGraphics;RasterGraphics;\n"
         "StartupNotify=true\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUT SIZE...\n", argv[0]);
    return 2;
  }
  try {
    // libvips started as the program starts it: its warnings (one raised while it starts
    // included) go to the program's handler, never to standard error.
    kavro::ensure_vips();
    const fs::path out = argv[1];
    write_text(out / kavro::platform::kInstalledFontsConfig, kavro::platform::installed_fonts_config_text());
    write_text(out / "kavro-pro.desktop.in", desktop_entry());
    for (int i = 2; i < argc; ++i) {
      const int size = std::atoi(argv[i]);
      if (size < 16 || size > 1024) throw std::runtime_error(std::string("bad icon size: ") + argv[i]);
      const std::string dim = std::to_string(size) + "x" + std::to_string(size);
      const fs::path file = out / "icons" / dim / "apps" / "kavro-pro.png";
      fs::create_directories(file.parent_path());
      kavro::draw_app_icon(size, kavro::platform::app_icon_font_path())
          .pngsave(file.c_str(), VImage::option()->set("strip", true));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
  return 0;
}
