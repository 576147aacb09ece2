// The update dialog on a screen too small for its notes: ctest runs this under an X server of its
// own with one 640x480 screen (tests/support/with-own-xvfb), on which 2,000 characters of notes,
// or 30 lines of them, do not fit. The notes give way until the dialog fits the screen: what is
// left of them is still an excerpt of their beginning, or, when nothing is left, the notes label
// goes and the separator follows the version line.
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
