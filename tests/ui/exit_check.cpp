// The program's end without a shortcut: a window closed while a compression runs, then main
// returns normally, unwinding every object and running the process's exit handlers. The run
// passes when the process exits with status 0 (a crash or a hang at exit fails it; 4 means the
// compression was not running when the window closed, 5 that it never reached its search).
//
// No timer decides when the window closes. The size estimator the test installs is the latch: its
// first call, made by the worker inside the target-size search, posts the close to the UI thread
// and then holds the worker in the search until the close has begun (the runner is closed), so
// the close always meets a search under way, however loaded the machine is.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vips/vips8>

#include "controllers/kavro_compressor_controller.h"
#include "platform/fonts.h"
#include "temp_dir.h"
#include "tk/interp.h"
#include "ui_test_util.h"
#include "views/kavro_icons.h"
#include "views/kavro_responsive_ui.h"

namespace fs = std::filesystem;

int main(int, char** argv) {
  std::optional<kavro::test::TempDir> tmp;
  try {
    tmp.emplace();
  } catch (const std::exception&) {
    return 2;
  }
  const fs::path& dir = tmp->path();
  ::setenv("APPDATA", dir.c_str(), 1);
  int status = 0;
  try {
    kavro::platform::setup_fonts();
    kavro::KAVROCompressorController controller;
    kavro::tk::Interp::Options options;
    options.executable = argv[0];
    kavro::tk::Interp interp(options);
    kavro::KAVROResponsiveUI::Options window_options;
    window_options.start_services = false;
    kavro::tk::Runner runner(interp.poster());
    window_options.runner = &runner;
    kavro::KAVROResponsiveUI window(interp, controller, window_options);

    const std::string src = (dir / "big.jpg").string();
    vips::VImage noise =
        vips::VImage::gaussnoise(2400, 1600, vips::VImage::option()->set("sigma", 40.0)) + 128;
    vips::VImage::bandjoin({noise, noise.rot180(), noise.flip(VIPS_DIRECTION_HORIZONTAL)})
        .cast(VIPS_FORMAT_UCHAR)
        .jpegsave(src.c_str(), vips::VImage::option()->set("Q", 98));
    window.load_image_path(src);
    // The target-size chip clicked (the window is never mapped here), as a user chooses the mode.
    for (const auto& chip : window.settings().mode_chips())
      if (chip->value == "size") chip->_on_click();
    kavro::test::named(kavro::tk::root(interp), "target_entry").call("delete", 0, "end");
    kavro::test::named(kavro::tk::root(interp), "target_entry").call("insert", 0, "20");
    // Closed while the search runs, as a user closing the window during a compression.
    const kavro::tk::Poster poster = interp.poster();
    std::atomic<bool> entered{false};
    bool closed_by_latch = false;
    const kavro::tk::Widget status_label = kavro::test::named(kavro::tk::root(interp), "status_label");
    const auto close_now = [&window, status_label, &status, &entered, &closed_by_latch] {
      closed_by_latch = true;
      // The run must still be going, or this checks nothing.
      if (!entered.load() || status_label.cget_str("-text") != "Mengkompres...") status = 4;
      window._on_close();
    };
    controller.compressor.set_size_estimator(
        [&runner, &entered, poster, close_now](const kavro::Image& img, int q, kavro::Chroma sub) {
          if (!entered.exchange(true)) {
            poster.post(close_now);
            // Inside the search until the close has begun (bounded, should the close never come).
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!runner.closed() && std::chrono::steady_clock::now() < give_up)
              std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
          return static_cast<double>(kavro::KAVROProcessor::encode_jpeg(img, q, sub).size()) / 1024.0;
        });
    interp.after(0, [&window] { window.kompres(); });
    // Only a guard against a hang when the compression never reaches its search: not a timing.
    const kavro::tk::Timer guard = interp.after(90000, [&window, &status, &closed_by_latch] {
      if (closed_by_latch) return;
      status = 5;
      window._on_close();
    });
    window.run();
    interp.cancel(guard);
    if (runner.workers() != 0) status = 3;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    status = 1;
  }
  return status;
}
