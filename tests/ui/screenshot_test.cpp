// Screenshots of the real window for people to look at: both themes, 950, 750 and 700 pixels wide,
// before and after a compression; and the update dialog over the window in both themes, with short
// notes, with notes of 30 lines, and with those after a download failed with a long reason. Runs only when
// KAVRO_SCREENSHOT_DIR names a folder (scripts/screenshot sets it); otherwise every case is skipped.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <vips/vips8>

#include "controllers/kavro_compressor_controller.h"
#include "harness.h"
#include "tk/photo.h"
#include "ui_test_util.h"
#include "views/dialogs/update_dialog.h"
#include "views/kavro_responsive_ui.h"
#include "window_test.h"

using namespace kavro;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// One case of the main window's screenshots; the theme also goes into the settings file, and both
// fields go into the test name and the image names.
struct Shot {
  std::string theme;
  int width;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Shot;
// without it a failing case would print its parameter as raw bytes.
void PrintTo(const Shot& s, std::ostream* os) { *os << s.theme << " " << s.width; }

class Screenshot : public test::WindowTest, public ::testing::WithParamInterface<Shot> {};

// Captures what the screen shows in a width by height box at its top left corner, not a particular
// window, so callers first move the window to +0+0. The assertion is fatal only to this function:
// on failure the calling test records it and carries on.
void grab(const fs::path& file, int width, int height) {
  // The single quotes keep a path with spaces as one word for the shell.
  const std::string cmd = "import -window root -crop " + std::to_string(width) + "x" +
                          std::to_string(height) + "+0+0 '" + file.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

}  // namespace

TEST_P(Screenshot, Window) {
  const char* dir = std::getenv("KAVRO_SCREENSHOT_DIR");
  if (!dir || !*dir) GTEST_SKIP() << "KAVRO_SCREENSHOT_DIR is not set";
  const Shot shot = GetParam();
  // Written before the window opens, so that it is built in this theme rather than switched to it
  // later.
  write_settings("{\"theme\": \"" + shot.theme + "\"}");

  open_window();
  app().call("wm", "geometry", ".", std::to_string(shot.width) + "x680+0+0");
  // Runs the event loop so that the resize and the layout that follows it are drawn before the
  // capture.
  pump_for(800ms);
  const std::string stem = std::string(dir) + "/" + shot.theme + "-" + std::to_string(shot.width);
  grab(stem + "-empty.png", shot.width, 680);

  const std::string src = (appdata() / "sunset.jpg").string();
  // Each pixel of this image holds its own coordinates: band 0 is x, band 1 is y.
  vips::VImage xy = vips::VImage::xyz(1600, 1000);
  // Red grows from left to right up to 1599 * 255 / 1600, about 254.8, and green from top to
  // bottom up to about 199.8, so both fit in 8 bits.
  vips::VImage r = xy[0] * (255.0 / 1600), g = xy[1] * (200.0 / 1000);
  // The sine and cosine add up to between -2 and 2, which keeps blue within 0 to 240 and the cast
  // below from clipping.
  vips::VImage b = ((xy[0] * 0.01).sin() + (xy[1] * 0.013).cos()) * 60 + 120;
  vips::VImage::bandjoin({r, g, b})
      .cast(VIPS_FORMAT_UCHAR)
      .jpegsave(src.c_str(), vips::VImage::option()->set("Q", 95));
  choose_picture(src);
  click("compress_btn");
  // Searching backwards from position 0 can match only at the start, so this asks whether the
  // status begins with the word, whatever follows it.
  pump_until([&] { return test::named(root(), "status_label").cget_str("-text").rfind("Selesai", 0) == 0; },
             30s);
  pump_for(500ms);
  grab(stem + "-compressed.png", shot.width, 680);
}

INSTANTIATE_TEST_SUITE_P(Themes, Screenshot,
                         ::testing::Values(Shot{"dark", 950}, Shot{"light", 950}, Shot{"dark", 750},
                                           Shot{"light", 750}, Shot{"dark", 700}, Shot{"light", 700}),
                         [](const auto& shot) {
                           // Gives names such as "dark950"; a dash as in the image names is not
                           // allowed in a test name.
                           return shot.param.theme + std::to_string(shot.param.width);
                         });

namespace {

struct DialogShotCase {
  std::string theme;
  std::string notes_kind;  // "short", "30lines", or "30lines-failed": a download failed with a long reason
};

void PrintTo(const DialogShotCase& s, std::ostream* os) { *os << s.theme << " " << s.notes_kind; }

// A fixture has one parameter type, so the dialog cases need their own.
class UpdateDialogShot : public test::WindowTest, public ::testing::WithParamInterface<DialogShotCase> {};

}  // namespace

TEST_P(UpdateDialogShot, OverTheWindow) {
  const char* dir = std::getenv("KAVRO_SCREENSHOT_DIR");
  if (!dir || !*dir) GTEST_SKIP() << "KAVRO_SCREENSHOT_DIR is not set";
  const DialogShotCase shot = GetParam();
  write_settings("{\"theme\": \"" + shot.theme + "\"}");
  open_window();
  app().call("wm", "geometry", ".", "950x680+0+0");
  pump_for(800ms);

  std::string notes = "Perbaikan tema & tata letak.\nDialog pembaruan lebih rapi.";
  if (shot.notes_kind != "short") {
    notes.clear();
    for (int i = 1; i <= 30; ++i) notes += "Baris catatan " + std::to_string(i) + "\n";
  }
  const Palette* palette = AppConfig::theme(shot.theme);
  const tk::Photo icon = tk::Photo::blank(app(), 64, 64);
  const UpdateDialog::Ptr dlg =
      UpdateDialog::show(DialogEnv{root(), [palette]() -> const Palette& { return *palette; }, icon},
                         {{"version", "1.1.0"}, {"notes", notes}}, {});
  const tk::Widget w = test::named(root(), "update_dialog");
  ASSERT_TRUE(wait_viewable(w));
  if (shot.notes_kind == "30lines-failed") {
    // Starts at 22 characters and grows by 27 a turn: 346 after 12 turns is still short of 360, so
    // a 13th makes it 373.
    std::string path = "/home/pengguna/Unduhan";
    while (path.size() < 360) path += "/folder yang sangat panjang";
    // The failure follows the running state, as it would in a real download.
    dlg->show_running();
    dlg->show_failed("tidak dapat menulis " + path + "/KAVRO-Pro-1.1.0.zip.part: Disk penuh");
  }
  // The dialog needs this time to take its final size, because the height of the capture is read
  // from it next.
  pump_for(500ms);
  // A dialog grown by its status may reach below the window: then the whole screen's height.
  grab(std::string(dir) + "/update-" + shot.theme + "-" + shot.notes_kind + ".png", 950,
       std::max(680, w.winfo_int("rooty") + w.winfo_int("height")));
}

INSTANTIATE_TEST_SUITE_P(Themes, UpdateDialogShot,
                         ::testing::Values(DialogShotCase{"dark", "short"}, DialogShotCase{"light", "short"},
                                           DialogShotCase{"dark", "30lines"},
                                           DialogShotCase{"light", "30lines"},
                                           DialogShotCase{"dark", "30lines-failed"},
                                           DialogShotCase{"light", "30lines-failed"}),
                         [](const auto& shot) {
                           std::string name = shot.param.theme + shot.param.notes_kind;
                           // Test names take no dashes: "dark30lines-failed" becomes
                           // "dark30linesfailed", still distinct from "dark30lines".
                           std::erase(name, '-');
                           return name;
                         });
