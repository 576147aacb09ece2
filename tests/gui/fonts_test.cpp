// Fonts: the Windows families resolve to the installed stand-ins, and every icon of the
// kit renders as a glyph of the generated icon font.
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "harness.h"
#include "platform/fonts.h"
#include "views/kavro_icons.h"

namespace kavro::test {
namespace {

class Fonts : public GuiTest {};

TEST_F(Fonts, SetupPointsFontconfigAtOurFile) {
  const char* file = std::getenv("FONTCONFIG_FILE");
  ASSERT_NE(file, nullptr);
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("<string>Segoe MDL2 Assets</string>"), std::string::npos);
  EXPECT_NE(text.str().find("/etc/fonts/fonts.conf"), std::string::npos);
  ASSERT_FALSE(platform::icon_font_file().empty());
  EXPECT_NE(text.str().find(platform::icon_font_file().parent_path().string()), std::string::npos);

  // A second setup writes the same file again.
  platform::FontSetup again = platform::setup_fonts();
  EXPECT_TRUE(again.ok);
  EXPECT_EQ(again.config_file, std::filesystem::path(file));
  EXPECT_EQ(again.icon_font, platform::icon_font_file());
}

TEST_F(Fonts, WindowsFamiliesResolveToTheStandIns) {
  struct Case {
    tk::List font;
    std::string family;
  } cases[] = {
      {tk::list("Segoe UI", 8), "Lato"},
      {tk::list("Segoe UI", 10), "Lato"},
      {tk::list("Segoe UI", 10, "bold"), "Lato"},
      {tk::list("Segoe UI", 22, "bold"), "Lato"},
      {tk::list("Consolas", 10), "DejaVu Sans Mono"},
      {tk::list(ICON_FONT, 16), platform::kIconFontFamily},
  };
  for (const Case& c : cases) {
    std::string desc = tk::Arg(c.font).obj().str();
    EXPECT_EQ(tcl("font", "actual", c.font, "-family"), c.family) << desc;
  }
  EXPECT_EQ(tcl("font", "actual", tk::list("Segoe UI", 10, "bold"), "-weight"), "bold");
  // The installed program's fonts.conf maps the same face.
  EXPECT_NE(platform::installed_fonts_config_text().find("<string>Segoe UI</string></test>\n"
                                                         "    <edit name=\"family\" mode=\"assign\" "
                                                         "binding=\"strong\"><string>Lato</string>"),
            std::string::npos);
}

TEST_F(Fonts, EveryIconIsAGlyphOfTheIconFont) {
  tk::Widget sheet = root().create("frame", "-bg", "#ffffff");
  sheet.pack();
  std::vector<tk::Widget> labels;
  int i = 0;
  for (const auto& [name, ch] : GLYPHS) {
    // The font that renders this very character.
    EXPECT_EQ(tcl("font", "actual", tk::list(ICON_FONT, 20), "-family", "--", ch), platform::kIconFontFamily)
        << name;
    tk::Widget l = sheet.create("label", "-text", ch, "-font", tk::list(ICON_FONT, 20), "-fg", "#000000",
                                "-bg", "#ffffff", "-bd", 0, "-padx", 2, "-pady", 2);
    l.grid("-row", i / 7, "-column", i % 7);
    labels.push_back(l);
    ++i;
  }
  ASSERT_TRUE(wait_viewable(sheet));

  std::set<std::vector<std::uint32_t>> distinct;
  for (size_t k = 0; k < labels.size(); ++k) {
    SCOPED_TRACE(std::string(GLYPHS[k].first));
    Capture c = capture(labels[k]);
    std::array<int, 4> box = c.ink_box(0xffffff);
    ASSERT_GE(box[0], 0) << "nothing drawn";
    // A real icon fills a good part of its em square (a missing glyph is a thin box or a
    // small hex code), and is a shape, not a filled rectangle.
    const int w = box[2] - box[0] + 1, h = box[3] - box[1] + 1;
    EXPECT_GE(std::max(w, h), 14) << w << "x" << h;
    EXPECT_LT(c.count_other_than(0xffffff), w * h);
    distinct.insert(c.pixels);
  }
  EXPECT_EQ(distinct.size(), GLYPHS.size()) << "some icons look the same";

  if (const char* dir = std::getenv("KAVRO_SHOT_DIR")) {
    capture(sheet).save_ppm(std::filesystem::path(dir) / "icons.ppm");
  }
}

}  // namespace
}  // namespace kavro::test
