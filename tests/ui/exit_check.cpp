// The program's end without a shortcut: a window closed while a compression runs, then main
// returns normally, unwinding every object and running the process's exit handlers. The run
// passes when the process exits with status 0 (a crash or a hang at exit fails it; 4 means the
// compression was over before the window closed).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vips/vips8>

#include "controllers/kavro_compressor_controller.h"
#include "platform/fonts.h"
#include "tk/interp.h"
#include "views/kavro_responsive_ui.h"

namespace fs = std::filesystem;

int main(int, char** argv) {
  char dir_template[] = "/tmp/kavro-exit-XXXXXX";
  const char* dir = ::mkdtemp(dir_template);
  if (!dir) return 2;
  ::setenv("APPDATA", dir, 1);
  int status = 0;
  try {
    kavro::platform::setup_fonts();
    kavro::KAVROCompressorController controller;
    kavro::tk::Interp::Options options;
    options.executable = argv[0];
    kavro::tk::Interp interp(options);
    kavro::KAVROResponsiveUI::Options window_options;
    window_options.start_services = false;
    kavro::KAVROResponsiveUI window(interp, controller, window_options);

    const std::string src = (fs::path(dir) / "big.jpg").string();
    vips::VImage noise =
        vips::VImage::gaussnoise(2400, 1600, vips::VImage::option()->set("sigma", 40.0)) + 128;
    vips::VImage::bandjoin({noise, noise.rot180(), noise.flip(VIPS_DIRECTION_HORIZONTAL)})
        .cast(VIPS_FORMAT_UCHAR)
        .jpegsave(src.c_str(), vips::VImage::option()->set("Q", 98));
    window.load_image_path(src);
    window.settings().mode_var().set("size");
    window.settings()._on_mode_select();
    window.settings().target_entry().call("delete", 0, "end");
    window.settings().target_entry().call("insert", 0, "20");
    // Closed while the search runs, as a user closing the window during a compression.
    interp.after(0, [&window] { window.kompres(); });
    interp.after(150, [&window, &status] {
      // The run must still be going, or this checks nothing.
      if (window.status().status_label().cget_str("-text") != "Mengkompres...") status = 4;
      window._on_close();
    });
    window.run();
    if (window.runner().workers() != 0) status = 3;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    status = 1;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return status;
}
