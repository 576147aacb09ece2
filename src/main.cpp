// KAVRO Pro: DPI awareness, the banner, the controller and the window, then the event loop.
#include <cstdio>
#include <exception>

#include "banner.h"
#include "config/app_config.h"
#include "controllers/kavro_compressor_controller.h"
#include "platform/fonts.h"
#include "platform/platform.h"
#include "tk/interp.h"
#include "views/kavro_responsive_ui.h"

int main(int, char** argv) {
  kavro::platform::enable_dpi_awareness();
  const std::string text = "\n" + kavro::_banner(kavro::AppConfig::VERSION) + "\n\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);

  try {
    kavro::platform::setup_fonts();
    kavro::KAVROCompressorController controller;
    kavro::tk::Interp::Options options;
    options.executable = argv[0];
    kavro::tk::Interp interp(options);
    kavro::KAVROResponsiveUI window(interp, controller);
    window.run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  // Closing the window stopped and joined every worker its runner owns: nothing is left running,
  // and the process ends like any other.
  return 0;
}
