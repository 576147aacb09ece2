// Build-time generator of what an installation carries besides the program:
//   OUT/fonts.conf                        the fontconfig file of the installed program
//   OUT/kavro-pro.desktop.in              the desktop entry, @KAVRO_EXEC@ standing for the
//                                         program's command (the install fills it in)
//   OUT/icons/<N>x<N>/apps/kavro-pro.png  the application icon at each size N given
// Usage: kavro_make_install_data OUT N...
// The icon is the window's drawing scaled: a "#a21caf" rounded square (corner radius 14/64 of
// the side) with a "#f5c518" bold "K" whose em is 44/64 of the side, its ink box centred.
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

VImage rounded_square(int size) {
  const std::vector<double> purple{0xa2, 0x1c, 0xaf, 255};
  const int radius = static_cast<int>(std::lround(size * 14.0 / 64.0));
  VImage img = VImage::black(size, size, VImage::option()->set("bands", 4))
                   .cast(VIPS_FORMAT_UCHAR)
                   .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
                   .copy_memory();
  const int far = size - 1 - radius;
  img.draw_rect(purple, radius, 0, size - 2 * radius, size, VImage::option()->set("fill", true));
  img.draw_rect(purple, 0, radius, size, size - 2 * radius, VImage::option()->set("fill", true));
  for (int cx : {radius, far}) {
    for (int cy : {radius, far}) {
      img.draw_circle(purple, cx, cy, radius, VImage::option()->set("fill", true));
    }
  }
  return img;
}

// The font file is handed to libvips once per process: it registers the file with fontconfig
// on every call, and registering the same file twice reads freed memory in this libvips. Once
// registered, the family name finds it.
VImage letter_mask(int size) {
  static bool font_file_registered = false;
  const int px = std::max(1, static_cast<int>(std::lround(size * 44.0 / 64.0)));
  const std::string font_file = kavro::platform::app_icon_font_path();
  if (!font_file.empty()) {
    try {
      const std::string font = "DejaVu Sans Bold " + std::to_string(px) + "px";
      auto* options = VImage::option()->set("font", font.c_str());
      if (!font_file_registered) options->set("fontfile", font_file.c_str());
      font_file_registered = true;
      return VImage::text("K", options);
    } catch (const vips::VError&) {
      vips_error_clear();
    }
  }
  const std::string font = "sans bold " + std::to_string(px) + "px";
  return VImage::text("K", VImage::option()->set("font", font.c_str()));
}

VImage app_icon(int size) {
  VImage icon = rounded_square(size);
  VImage mask = letter_mask(size);
  int top = 0, width = mask.width(), height = mask.height();
  int left =
      mask.find_trim(&top, &width, &height,
                     VImage::option()->set("background", std::vector<double>{0})->set("threshold", 0.5));
  if (width <= 0 || height <= 0) {
    left = 0;
    top = 0;
    width = mask.width();
    height = mask.height();
  }
  VImage ink = mask.crop(left, top, std::min(width, size), std::min(height, size));
  const int x = (size - ink.width()) / 2;
  const int y = (size - ink.height()) / 2;
  VImage alpha = ink.embed(x, y, size, size);
  VImage gold = VImage::black(size, size).new_from_image(std::vector<double>{0xf5, 0xc5, 0x18});
  VImage layer = gold.bandjoin(alpha)
                     .cast(VIPS_FORMAT_UCHAR)
                     .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  return icon.composite2(layer, VIPS_BLEND_MODE_OVER).cast(VIPS_FORMAT_UCHAR);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUT SIZE...\n", argv[0]);
    return 2;
  }
  try {
    if (VIPS_INIT(argv[0])) throw std::runtime_error("libvips could not start");
    const fs::path out = argv[1];
    write_text(out / kavro::platform::kInstalledFontsConfig, kavro::platform::installed_fonts_config_text());
    write_text(out / "kavro-pro.desktop.in", desktop_entry());
    for (int i = 2; i < argc; ++i) {
      const int size = std::atoi(argv[i]);
      if (size < 16 || size > 1024) throw std::runtime_error(std::string("bad icon size: ") + argv[i]);
      const std::string dim = std::to_string(size) + "x" + std::to_string(size);
      const fs::path file = out / "icons" / dim / "apps" / "kavro-pro.png";
      fs::create_directories(file.parent_path());
      app_icon(size).pngsave(file.c_str(), VImage::option()->set("strip", true));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
  return 0;
}
