#include "window_test.h"

#include <filesystem>

#include "files.h"

namespace kavro::test {

void WindowTest::TearDown() {
  ui.reset();
  GuiTest::TearDown();
}

KAVROResponsiveUI& WindowTest::open_window(KAVROResponsiveUI::Options options) {
  options.start_services = false;
  ui.reset();
  ui = std::make_unique<KAVROResponsiveUI>(app(), controller, options);
  return *ui;
}

void WindowTest::write_settings(const std::string& text) const {
  std::filesystem::create_directories(appdata() / "KAVROPro");
  write_file(appdata() / "KAVROPro" / "settings.json", text);
}

}  // namespace kavro::test
