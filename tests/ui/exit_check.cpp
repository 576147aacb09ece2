// The program's end without a shortcut: a window closed while a compression runs, then main
// returns normally, unwinding every object and running the process's exit handlers. The run
// passes when the process exits with status 0 (a crash or a hang at exit fails it; 4 means the
// compression was not running when the window closed, 5 that it never reached its search, 6 that
// the picture did not load).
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
#include <string_view>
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
    const kavro::tk::Widget root = kavro::tk::root(interp);
    // A press of the first mouse button on the widget named `name`. The window is never mapped
    // here: the widget gets its X window first, which `event generate` needs.
    const auto click = [&interp, root](std::string_view name) {
      const kavro::tk::Widget w = kavro::test::named(root, name);
      interp.call("winfo", "id", w);
      interp.call("event", "generate", w, "<Button-1>");
    };
    // The picture chosen as a user chooses it: a click on the original's preview, the open dialog
    // (a stand-in that answers the file) returning it.
    interp.call("proc", "tk_getOpenFile", "args", kavro::tk::list("return", src));
    click("preview_label");
    if (!controller.image_path()) return 6;
    // The target-size chip clicked, as a user chooses the mode.
    click("mode_size");
    kavro::test::named(root, "target_entry").call("delete", 0, "end");
    kavro::test::named(root, "target_entry").call("insert", 0, "20");
    // Closed while the search runs, as a user closing the window during a compression.
    const kavro::tk::Poster poster = interp.poster();
    std::atomic<bool> entered{false};
    bool closed_by_latch = false;
    const kavro::tk::Widget status_label = kavro::test::named(root, "status_label");
    // The window manager's close request: the root's WM_DELETE_WINDOW command.
    const auto request_close = [&interp, root] {
      interp.call("eval", interp.call("wm", "protocol", root, "WM_DELETE_WINDOW"));
    };
    const auto close_now = [request_close, status_label, &status, &entered, &closed_by_latch] {
      closed_by_latch = true;
      // The run must still be going, or this checks nothing.
      if (!entered.load() || status_label.cget_str("-text") != "Mengkompres...") status = 4;
      request_close();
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
    // "Kompres" clicked once the event loop runs.
    interp.after(0, [click] { click("compress_btn"); });
    // Only a guard against a hang when the compression never reaches its search: not a timing.
    const kavro::tk::Timer guard = interp.after(90000, [request_close, &status, &closed_by_latch] {
      if (closed_by_latch) return;
      status = 5;
      request_close();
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
