#pragma once
// The fixture of the window tests: the real main window on the shared interpreter, with its own
// controller and the start-up services (release check, usage report, first-run dialogs) off.
#include <memory>
#include <string>

#include "controllers/kavro_compressor_controller.h"
#include "harness.h"
#include "views/kavro_responsive_ui.h"

namespace kavro::test {

class WindowTest : public GuiTest {
 protected:
  // The window goes before the root is restored for the next test.
  void TearDown() override;

  // Builds the window (replacing an earlier one) with `options`, the services always off.
  KAVROResponsiveUI& open_window(KAVROResponsiveUI::Options options = {});
  // Writes the settings file the next window reads.
  void write_settings(const std::string& text) const;

  KAVROCompressorController controller;
  std::unique_ptr<KAVROResponsiveUI> ui;
};

}  // namespace kavro::test
