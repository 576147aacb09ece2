/*
 * Builds the main window on the shared interpreter for a test and drives it through named widgets,
 * prepared dialog answers and Tk's list of pending jobs. The window holds a pointer to the
 * fixture's runner, so it is destroyed before the runner wherever either is replaced or torn down.
 */
#include "window_test.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "files.h"
#include "ui_test_util.h"

namespace kavro::test {

void WindowTest::TearDown() {
  ui.reset();
  runner.reset();
  GuiTest::TearDown();
}

KAVROResponsiveUI& WindowTest::open_window(KAVROResponsiveUI::Options options) {
  options.start_services = false;
  ui.reset();
  runner = std::make_unique<tk::Runner>(app().poster());
  options.runner = runner.get();
  ui = std::make_unique<KAVROResponsiveUI>(app(), controller, options);
  return *ui;
}

void WindowTest::write_settings(const std::string& text) const {
  std::filesystem::create_directories(appdata() / "KAVROPro");
  write_file(appdata() / "KAVROPro" / "settings.json", text);
}

tk::Widget WindowTest::part(std::string_view name) const { return named(root(), name); }

void WindowTest::click(std::string_view name) const { test::click(part(name)); }

void WindowTest::request_close() const { test::request_close(app()); }

void WindowTest::choose_picture(const std::string& path) const {
  // The answer is set before the click, because the click is what opens the dialog.
  dialogs().answer("tk_getOpenFile", path);
  click("preview_label");
}

void WindowTest::save_as(const std::string& path) const {
  dialogs().answer("tk_getSaveFile", path);
  click("save_btn");
}

std::set<std::string> WindowTest::jobs() const {
  const std::vector<std::string> ids = app().call("after", "info").to_strings();
  return {ids.begin(), ids.end()};
}

std::set<std::string> WindowTest::new_jobs(const std::set<std::string>& before) const {
  std::set<std::string> out;
  for (const std::string& id : jobs())
    if (!before.contains(id)) out.insert(id);
  return out;
}

std::string WindowTest::job_type(const std::string& id) const {
  return app().call("after", "info", id).to_list().at(1).str();
}

bool WindowTest::run_passes(const std::function<void()>& each) const {
  // Ends after three rounds in a row without a job; a job seen in between sets the count back to
  // 0, so quiet, quiet, busy needs three more. After 100 rounds it gives up.
  for (int quiet = 0, round = 0; quiet < 3; ++round) {
    if (round == 100) {
      ADD_FAILURE() << "jobs still pending: " << tcl("after", "info");
      return false;
    }
    pump_until(
        [&] {
          // Returning false keeps the pump going for its full 100 ms.
          if (each) each();
          return false;
        },
        100ms);
    quiet = jobs().empty() ? quiet + 1 : 0;
  }
  return true;
}

}  // namespace kavro::test
