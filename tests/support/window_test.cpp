#include "window_test.h"

#include <filesystem>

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

void WindowTest::click(std::string_view name) const {
  const tk::Widget w = part(name);
  realize(w);
  tcl("event", "generate", w, "<Button-1>");
}

void WindowTest::request_close() const { tcl("eval", tcl("wm", "protocol", root(), "WM_DELETE_WINDOW")); }

void WindowTest::choose_picture(const std::string& path) const {
  dialogs().answer("tk_getOpenFile", path);
  click("preview_label");
}

void WindowTest::save_as(const std::string& path) const {
  dialogs().answer("tk_getSaveFile", path);
  click("save_btn");
}

}  // namespace kavro::test
