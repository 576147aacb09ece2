// The update dialog on a screen too small for its notes: ctest runs this under an X server of its
// own with one 640x480 screen (tests/support/with-own-xvfb), on which 2,000 characters of notes,
// or 30 lines of them, do not fit. The notes give way until the dialog fits the screen: what is
// left of them is still an excerpt of their beginning, or, when nothing is left, the notes label
// goes and the separator follows the version line. They give way again when the download's status
// line, which wraps, makes the dialog taller than the screen.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "harness.h"
#include "tk/photo.h"
#include "ui_test_util.h"
#include "util/text_excerpt.h"
#include "views/dialogs/modal_dialog.h"
#include "views/dialogs/update_dialog.h"

using namespace kavro;

namespace {

class SmallScreenTest : public test::GuiTest {
 protected:
  tk::Photo icon;

  void SetUp() override {
    test::GuiTest::SetUp();
    // Without a server of its own this would test nothing.
    ASSERT_EQ(root().winfo_int("screenwidth"), 640) << "run under a 640x480 screen (ctest does)";
    ASSERT_EQ(root().winfo_int("screenheight"), 480) << "run under a 640x480 screen (ctest does)";
    // The main window fills the screen: a dialog centred over it and fitting the screen is on it.
    app().call("wm", "geometry", ".", "640x480+0+0");
    ASSERT_TRUE(wait_viewable(root()));
  }
  DialogEnv env() {
    if (!icon) icon = tk::Photo::blank(app(), 64, 64);
    return DialogEnv{root(), []() -> const Palette& { return AppConfig::DARK; }, icon};
  }
};

// Whether `shown` is the beginning of `notes`, cut between two characters, and "…".
::testing::AssertionResult is_prefix_excerpt(const std::string& shown, const std::string& notes) {
  if (shown.size() < kEllipsis.size() ||
      shown.compare(shown.size() - kEllipsis.size(), kEllipsis.size(), kEllipsis) != 0)
    return ::testing::AssertionFailure() << "does not end in the ellipsis: " << shown;
  const std::size_t kept = shown.size() - kEllipsis.size();
  if (kept >= notes.size() || notes.compare(0, kept, shown, 0, kept) != 0)
    return ::testing::AssertionFailure() << "is not the notes' beginning: " << shown;
  if ((static_cast<unsigned char>(notes[kept]) & 0xC0) == 0x80)
    return ::testing::AssertionFailure() << "splits a character after byte " << kept;
  return ::testing::AssertionSuccess();
}

}  // namespace

TEST_F(SmallScreenTest, UpdateDialogNotesGiveWayUntilTheDialogFits) {
  std::string words;  // 5,000 characters with two-byte ones among them, on one line
  while (words.size() < 6000) words += "Perbaikan tampilan \xC3\xA9 dan tata letak. ";
  std::string lines;  // 30 short lines with their breaks
  for (int i = 1; i <= 30; ++i) lines += "baris " + std::to_string(i) + "\n";
  struct Case {
    const char* name;
    std::string notes;
    std::string excerpt;  // what a screen with room would show: 2,000 characters, 30 lines
  };
  const Case cases[] = {
      {"2,000 characters", words, text_excerpt(words, 2000, 30)},
      {"30 lines", lines, lines},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateDialog::Ptr u = UpdateDialog::show(env(), {{"version", "1.1.0"}, {"notes", c.notes}}, {});
    const tk::Widget dlg = test::named(root(), "update_dialog");
    ASSERT_TRUE(wait_viewable(dlg));
    const tk::Widget notes = test::named(dlg, "update_notes");
    EXPECT_LE(dlg.winfo_int("reqwidth"), 640);
    EXPECT_LE(dlg.winfo_int("reqheight"), 480);
    // The excerpt did not fit: the notes were shortened, or emptied and their label unpacked.
    const std::string shown = notes.cget_str("-text");
    EXPECT_LT(shown.size(), c.excerpt.size());
    std::vector<std::string> order{test::named(dlg, "update_heading").path(),
                                   test::named(dlg, "update_version").path()};
    if (notes.manager().empty()) {
      EXPECT_EQ(shown, "");
    } else {
      EXPECT_TRUE(is_prefix_excerpt(shown, c.notes));
      order.push_back(notes.path());
    }
    order.insert(order.end(),
                 {test::named(dlg, "update_separator").path(), test::named(dlg, "update_actions").path(),
                  test::named(dlg, "update_status").path()});
    EXPECT_EQ(app().call("pack", "slaves", test::named(dlg, "update_body")).to_strings(), order);
    // Centred over the main window, which fills the screen: on the screen, whole.
    EXPECT_TRUE(pump_until([&] {
      return dlg.winfo_int("height") <= 480 && dlg.winfo_int("rooty") + dlg.winfo_int("height") <= 480 &&
             dlg.winfo_int("rootx") + dlg.winfo_int("width") <= 640;
    }));
    test::click(test::named(dlg, "update_later_btn"));
    update();
    EXPECT_FALSE(dlg.exists());
  }
}

// Notes that leave the dialog room in height stay whole, even when the version line alone is wider
// than the screen: shortening the notes, which wrap, could never make the dialog narrower.
TEST_F(SmallScreenTest, AVersionWiderThanTheScreenLeavesShortNotesWhole) {
  const std::string version(64, 'W');  // the longest version the check delivers
  const std::string notes = "Perbaikan kecil.\nTampilan lebih cepat.\n";
  UpdateDialog::Ptr u = UpdateDialog::show(env(), {{"version", version}, {"notes", notes}}, {});
  const tk::Widget dlg = test::named(root(), "update_dialog");
  ASSERT_TRUE(wait_viewable(dlg));
  ASSERT_GT(dlg.winfo_int("reqwidth"), 640) << "the version line should not fit this screen";
  EXPECT_LE(dlg.winfo_int("reqheight"), 480);
  const tk::Widget shown = test::named(dlg, "update_notes");
  EXPECT_EQ(shown.cget_str("-text"), notes);
  EXPECT_FALSE(shown.manager().empty());
  test::click(test::named(dlg, "update_later_btn"));
  update();
  EXPECT_FALSE(dlg.exists());
}

// A dialog that fits when it is built, with 12 lines of notes, grows with the status line the
// download writes: a failure whose reason names a long path, or the long path it saved to. The
// notes give way again, the status stays whole, and the dialog stays on the screen.
TEST_F(SmallScreenTest, TheNotesGiveWayToALongDownloadStatus) {
  std::string lines;
  for (int i = 1; i <= 12; ++i) lines += "baris " + std::to_string(i) + "\n";
  std::string folder = "/home/pengguna";
  while (folder.size() < 370) folder += "/folder unduhan yang sangat panjang";
  const std::filesystem::path tujuan = folder + "/KAVRO-Pro-1.1.0.zip";
  const std::string reason = "tidak dapat menulis " + tujuan.string() + ": " + std::string(300, 'x');
  struct Case {
    const char* name;
    std::function<void(UpdateDialog&)> write;
    std::string status;
  };
  const Case cases[] = {
      {"a failure with a long reason", [&](UpdateDialog& d) { d.show_failed(reason); },
       "[!] Unduhan gagal: " + reason},
      {"saved under a long path", [&](UpdateDialog& d) { d.show_finished(tujuan, [] {}); },
       "Tersimpan: " + tujuan.string()},
  };
  ASSERT_GT(reason.size(), 700u);
  ASSERT_GT(tujuan.string().size(), 390u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateDialog::Ptr u = UpdateDialog::show(env(), {{"version", "1.1.0"}, {"notes", lines}}, {});
    const tk::Widget dlg = test::named(root(), "update_dialog");
    ASSERT_TRUE(wait_viewable(dlg));
    const tk::Widget notes = test::named(dlg, "update_notes");
    const tk::Widget status = test::named(dlg, "update_status");
    // Built, it fits with the notes whole.
    ASSERT_EQ(notes.cget_str("-text"), lines);
    ASSERT_LE(dlg.winfo_int("reqheight"), 480);
    const int built = dlg.winfo_int("reqheight");

    u->show_running();
    u->show_progress(40);
    EXPECT_EQ(notes.cget_str("-text"), lines) << "one line of status leaves the notes whole";
    c.write(*u);
    update();
    EXPECT_EQ(status.cget_str("-text"), c.status);
    EXPECT_GT(status.winfo_int("reqheight"), 4 * 14) << "the status should wrap onto many lines";
    EXPECT_GT(dlg.winfo_int("reqheight"), built) << "the status should have made the dialog taller";
    EXPECT_LE(dlg.winfo_int("reqheight"), 480);
    const std::string shown = notes.cget_str("-text");
    // The notes gave way: shortened, or emptied and their label unpacked.
    if (notes.manager().empty()) {
      EXPECT_EQ(shown, "");
    } else {
      EXPECT_TRUE(is_prefix_excerpt(shown, lines));
    }
    EXPECT_TRUE(pump_until([&] {
      return dlg.winfo_int("height") <= 480 && dlg.winfo_int("rooty") >= 0 &&
             dlg.winfo_int("rooty") + dlg.winfo_int("height") <= 480;
    })) << "height "
        << dlg.winfo_int("height") << " at " << dlg.winfo_int("rooty");
    test::click(test::named(dlg, "update_later_btn"));
    update();
    EXPECT_FALSE(dlg.exists());
  }
}
