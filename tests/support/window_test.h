#pragma once
// The fixture of the window tests: the real main window on the shared interpreter, with its own
// controller and runner and the start-up services (release check, usage report, first-run
// dialogs) off. The window is driven as a user drives it: clicks on its named widgets, the
// dialogs' recorded answers, the window manager's close request.
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "controllers/kavro_compressor_controller.h"
#include "harness.h"
#include "tk/runner.h"
#include "views/kavro_responsive_ui.h"

namespace kavro::test {

class WindowTest : public GuiTest {
 protected:
  // The window goes before the root is restored for the next test.
  void TearDown() override;

  // Builds the window (replacing an earlier one, and its runner) with `options`, the services
  // always off and the runner this fixture's.
  KAVROResponsiveUI& open_window(KAVROResponsiveUI::Options options = {});
  // Writes the settings file the next window reads.
  void write_settings(const std::string& text) const;

  // The window's one widget named `name` (see test::named).
  tk::Widget part(std::string_view name) const;
  // A press of the first mouse button on the widget named `name`, as a click gives it.
  void click(std::string_view name) const;
  // The window manager's close request, as the title bar's close button sends it.
  void request_close() const;
  // Picks `path` as the user does: a click on the original's preview, the open dialog answering it.
  void choose_picture(const std::string& path) const;
  // Saves as the user does: a click on "Simpan", the save dialog answering `path` ("" cancels).
  void save_as(const std::string& path) const;

  // The ids of the pending `after` jobs (the frame's width, layout and fit passes are such jobs),
  // and those of them that `before` did not hold.
  std::set<std::string> jobs() const;
  std::set<std::string> new_jobs(const std::set<std::string>& before) const;
  // "idle" or "timer".
  std::string job_type(const std::string& id) const;
  // Pumps until no job has been pending for a few moments in a row: every pass the window
  // scheduled has run, and none scheduled another. `each` sees every moment in between. Passes
  // that keep scheduling more fail the test (and make this return false).
  bool run_passes(const std::function<void()>& each = {}) const;

  KAVROCompressorController controller;
  // The runner of the window open now: it outlives the window, so a test can see it closed.
  std::unique_ptr<tk::Runner> runner;
  std::unique_ptr<KAVROResponsiveUI> ui;
};

}  // namespace kavro::test
