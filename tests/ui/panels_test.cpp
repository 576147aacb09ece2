// The workspace panels of the main window: header bar, preview panel, enlarged preview window and
// information cards, built by the real window and read back through Tcl.
#include <tcl.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>
#include <vips/vips8>

#include "controllers/kavro_compressor_controller.h"
#include "files.h"
#include "harness.h"
#include "ui_test_util.h"
#include "views/image_photo.h"
#include "views/kavro_icons.h"
#include "views/kavro_responsive_ui.h"
#include "views/ui_header.h"
#include "window_test.h"

using namespace kavro;
using namespace std::chrono_literals;
using vips::VImage;
namespace fs = std::filesystem;

namespace {

// Records every call of a traced command: ::panels_test::calls holds one list per call.
constexpr std::string_view kRecorder = R"tcl(
namespace eval ::panels_test { variable calls {} }
proc ::panels_test::record {cmd op} { lappend ::panels_test::calls $cmd }
)tcl";

VImage gradient(int w, int h) {
  VImage xy = VImage::xyz(w, h);
  VImage r = xy[0] * (255.0 / w), g = xy[1] * (255.0 / h), b = (xy[0] + xy[1]) * (127.0 / (w + h));
  return VImage::bandjoin({r, g, b})
      .cast(VIPS_FORMAT_UCHAR)
      .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
      .copy_memory();
}

class PanelsTest : public test::WindowTest {
 protected:
  KAVROResponsiveUI& build(const std::string& theme = "", bool allow_dnd = true) {
    if (!theme.empty()) write_settings("{\"theme\": \"" + theme + "\"}");
    KAVROResponsiveUI::Options opt;
    opt.allow_dnd = allow_dnd;
    open_window(opt);
    update();
    return *ui;
  }
  std::string make_jpeg(const std::string& name, int w, int h) {
    std::string path = (appdata() / name).string();
    gradient(w, h).jpegsave(path.c_str(), VImage::option()->set("Q", 90));
    return path;
  }
  // Grey noise in a coarse JPEG: small as a JPEG, large once saved without loss.
  std::string make_noise_jpeg(const std::string& name, int w, int h) {
    std::string path = (appdata() / name).string();
    VImage noise = VImage::gaussnoise(w, h, VImage::option()->set("mean", 128.0)->set("sigma", 60.0));
    VImage::bandjoin({noise, noise, noise})
        .cast(VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .jpegsave(path.c_str(), VImage::option()->set("Q", 20));
    return path;
  }
  void load(int w, int h) { controller.load_image(make_jpeg("in.jpg", w, h)); }

  std::string cget(const tk::Widget& w, const char* option) const { return w.cget_str(option); }
  int winfo(const tk::Widget& w, const char* what) const { return w.winfo_int(what); }
  std::set<std::string> bindings(const tk::Widget& w) const {
    const auto seqs = app().call("bind", w).to_strings();
    return {seqs.begin(), seqs.end()};
  }
  // An option of a packed widget's `pack info` ("<none>" when it has none).
  std::string pack_opt(const tk::Widget& w, const std::string& name) const {
    const std::vector<std::string> info = app().call("pack", "info", w).to_strings();
    for (std::size_t i = 0; i + 1 < info.size(); i += 2)
      if (info[i] == name) return info[i + 1];
    return std::string("<none>");
  }
  // An icon button's horizontal padding: the room left of its glyph.
  int padx_of(const tk::Widget& button) const { return std::stoi(pack_opt(button.child("icon"), "-padx")); }
  void event(const tk::Widget& w, const char* sequence) const {
    app().call("event", "generate", w, sequence);
  }
  int dialog_calls(const char* dialog) const { return static_cast<int>(dialogs().calls(dialog).size()); }

  // The theme name the settings file holds; empty while there is no file or it names none.
  std::string saved_theme() const {
    const std::string text = test::read_file(appdata() / "KAVROPro" / "settings.json");
    if (text.empty()) return "";
    const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    return doc.is_object() && doc.contains("theme") && doc["theme"].is_string()
               ? doc["theme"].get<std::string>()
               : "";
  }
  // The frame's scrolling canvas, the frame the content is scrolled in, and the fixed bar under them.
  tk::Widget canvas() const { return part("content_canvas"); }
  tk::Widget scroll_frame() const { return part("scroll_frame"); }
  tk::Widget bottom_bar() const { return part("bottom_bar"); }
  // The pending `after idle` jobs (the frame's width pass is one).
  int idle_jobs() const {
    int n = 0;
    for (const std::string& id : jobs()) n += job_type(id) == "idle";
    return n;
  }
  // A click on the chip of `mode` ("auto", "size", "quality", "dimension").
  void choose_mode(const std::string& mode) const { click("mode_" + mode); }

  // The enlarged preview's window; empty while none is open.
  tk::Widget large_win() const {
    std::vector<tk::Widget> found;
    test::find_named(root(), "large_preview", found);
    return found.empty() ? tk::Widget{} : found.front();
  }
  // Closes the enlarged preview with the title bar's close box.
  void close_large() const { app().call(tcl("wm", "protocol", large_win(), "WM_DELETE_WINDOW")); }
  // The open enlarged preview, opened with "Perbesar", mapped, holding the grab.
  tk::Widget open_large() {
    click("zoom_btn");
    tk::Widget win = large_win();
    EXPECT_FALSE(win.empty());
    EXPECT_TRUE(wait_viewable(win));
    EXPECT_TRUE(pump_until([&] { return tcl("grab", "current") == win.path(); }));
    return win;
  }
  // Waits until no render is pending and the first render has drawn the left pane.
  bool wait_rendered() {
    return pump_until([&] { return jobs().empty() && !cget(part("large_left"), "-image").empty(); });
  }
  // Resizes the window and handles the resulting window events, without running any timer: until
  // the window has the new size (the server's answer may take long on a busy machine; the bound
  // only guards against a size that never comes), then whatever events that left queued.
  void resize_without_timers(const tk::Widget& win, int w, int h) {
    tcl("wm", "geometry", win, std::to_string(w) + "x" + std::to_string(h));
    const auto drain = [] {
      while (Tcl_DoOneEvent(TCL_WINDOW_EVENTS | TCL_IDLE_EVENTS | TCL_DONT_WAIT)) {
      }
    };
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      drain();
      if ((winfo(win, "width") == w && winfo(win, "height") == h) ||
          std::chrono::steady_clock::now() > give_up)
        break;
      std::this_thread::sleep_for(5ms);
    }
    drain();
  }
  std::pair<int, int> photo_size(const tk::Widget& label) const {
    const std::string img = cget(label, "-image");
    if (img.empty()) return {0, 0};
    return {std::stoi(tcl("image", "width", img)), std::stoi(tcl("image", "height", img))};
  }
};

// ---- Header ----------------------------------------------------------------------------------

TEST_F(PanelsTest, HeaderShowsNameDescriptionBadgeAndControlsInOrder) {
  build();
  const Palette& t = *AppConfig::theme("dark");
  EXPECT_EQ(cget(part("header_title"), "-text"), AppConfig::APP_NAME);
  EXPECT_EQ(cget(part("header_title"), "-font"), "{Segoe UI} 22 bold");
  EXPECT_EQ(cget(part("header_desc"), "-text"), "Kompresi Cerdas \u2022 Tanpa Hilang Kualitas");
  EXPECT_EQ(cget(part("header_desc"), "-foreground"), t.on_accent_muted);
  EXPECT_EQ(cget(part("header_ver"), "-text"), "v1.0.0");
  EXPECT_EQ(cget(part("header_ver"), "-background"), t.accent2);
  EXPECT_EQ(cget(part("about_btn"), "-text"), glyph("info"));
  EXPECT_EQ(cget(part("about_btn"), "-foreground"), t.on_accent_muted);
  EXPECT_EQ(cget(part("theme_btn"), "-foreground"), VectorIcon::GOLD);
  EXPECT_EQ(cget(part("theme_btn"), "-pady"), "5");
  EXPECT_EQ(cget(part("about_btn"), "-pady"), "4");
  for (const tk::Widget& w : {part("theme_btn"), part("about_btn")}) EXPECT_EQ(cget(w, "-cursor"), "hand2");
  EXPECT_EQ(cget(part("header_ver"), "-cursor"), "");
  EXPECT_EQ(cget(part("header_title").parent().parent(), "-background"), t.accent);

  // Left to right: About control, 8 pixels, badge, theme control, 10 pixels, 15 to the edge.
  const tk::Widget right = part("theme_btn").parent();
  const int about_x = winfo(part("about_btn"), "x"), ver_x = winfo(part("header_ver"), "x");
  const int theme_x = winfo(part("theme_btn"), "x");
  EXPECT_EQ(ver_x - (about_x + winfo(part("about_btn"), "width")), 8);
  EXPECT_EQ(theme_x, ver_x + winfo(part("header_ver"), "width"));
  EXPECT_EQ(winfo(right, "width") - (theme_x + winfo(part("theme_btn"), "width")), 10);
  const tk::Widget header = right.parent();
  EXPECT_EQ(winfo(header, "width") - (winfo(right, "x") + winfo(right, "width")), 15);
  EXPECT_GT(winfo(right, "x"),
            winfo(part("header_desc").parent(), "x") + winfo(part("header_desc").parent(), "width"));
}

// One window per process: each theme is its own case.
class ThemeGlyphTest : public PanelsTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ThemeGlyphTest, ThemeControlGlyphFollowsTheSavedTheme) {
  const std::string saved = GetParam();
  build(saved);
  EXPECT_EQ(cget(part("theme_btn"), "-text"), glyph(saved == "dark" ? "moon" : "sun"));
  EXPECT_EQ(cget(part("theme_btn"), "-background"), AppConfig::theme(saved)->accent2);
  EXPECT_EQ(cget(part("theme_btn"), "-foreground"), VectorIcon::GOLD);
  EXPECT_EQ(cget(part("header_title").parent().parent(), "-background"), AppConfig::theme(saved)->accent);
  // The saved theme is the active one: closing writes it back.
  fs::remove(appdata() / "KAVROPro" / "settings.json");
  request_close();
  EXPECT_EQ(saved_theme(), saved);
}

INSTANTIATE_TEST_SUITE_P(Themes, ThemeGlyphTest, ::testing::Values("dark", "light"),
                         [](const ::testing::TestParamInfo<const char*>& param_info) {
                           return std::string(param_info.param);
                         });

// The theme control draws the moon for the dark theme and the sun for the light one, on the
// background it is given; a name the switch does not know is the dark theme. A header of its own
// per case, on its own theme switch.
TEST_F(PanelsTest, ThemeControlShowsTheMoonOnlyForDark) {
  struct Case {
    const char* name;
    const char* glyph;
    const char* bg;
  };
  for (const Case& c : {Case{"dark", "moon", "#654321"}, Case{"sepia", "moon", "#123456"},
                        Case{"light", "sun", "#abcdef"}, Case{"Dark", "moon", "#0a0b0c"}}) {
    SCOPED_TRACE(c.name);
    const tk::Widget top = root().create("toplevel");
    ThemeSwitch theme(app(), c.name);
    HeaderBar header(top, theme, HeaderBar::Actions{[] {}, [] {}});
    const tk::Widget button = test::named(top, "theme_btn");
    header._render_theme_btn(c.bg);
    EXPECT_EQ(cget(button, "-text"), glyph(c.glyph));
    EXPECT_EQ(cget(button, "-background"), c.bg);
    EXPECT_EQ(cget(button, "-foreground"), VectorIcon::GOLD);
    top.destroy();
  }
}

TEST_F(PanelsTest, HoverColoursComeFromThePaletteActiveAtTheEvent) {
  build();
  const Palette& dark = *AppConfig::theme("dark");
  const Palette& light = *AppConfig::theme("light");
  ASSERT_NE(dark.accent2, light.accent2);
  ASSERT_NE(dark.accent_hover, light.accent_hover);

  event(part("theme_btn"), "<Enter>");
  EXPECT_EQ(cget(part("theme_btn"), "-background"), dark.accent_hover);
  EXPECT_EQ(cget(part("theme_btn"), "-foreground"), VectorIcon::GOLD);
  EXPECT_EQ(cget(part("theme_btn"), "-text"), glyph("moon"));

  // The theme switches under the handlers without rebuilding them.
  click("theme_btn");
  event(part("theme_btn"), "<Leave>");
  EXPECT_EQ(cget(part("theme_btn"), "-background"), light.accent2);
  EXPECT_EQ(cget(part("theme_btn"), "-text"), glyph("sun"));
  event(part("theme_btn"), "<Enter>");
  EXPECT_EQ(cget(part("theme_btn"), "-background"), light.accent_hover);

  event(part("about_btn"), "<Enter>");
  EXPECT_EQ(cget(part("about_btn"), "-background"), light.accent_hover);
  EXPECT_EQ(cget(part("about_btn"), "-foreground"), light.on_accent);
  event(part("about_btn"), "<Leave>");
  EXPECT_EQ(cget(part("about_btn"), "-background"), light.accent2);
  EXPECT_EQ(cget(part("about_btn"), "-foreground"), light.on_accent_muted);
}

TEST_F(PanelsTest, ControlsActOnThePressOfButtonOneAndHaveNoKeys) {
  build();
  const std::set<std::string> mouse_only{"<Button-1>", "<Enter>", "<Leave>"};
  EXPECT_EQ(bindings(part("theme_btn")), mouse_only);
  EXPECT_EQ(bindings(part("about_btn")), mouse_only);
  EXPECT_EQ(tcl("bind", part("theme_btn"), "<ButtonRelease-1>"), "");

  // A switch is saved at once: no file means no switch.
  event(part("theme_btn"), "<ButtonRelease-1>");
  EXPECT_EQ(saved_theme(), "");
  EXPECT_EQ(cget(part("theme_btn"), "-text"), glyph("moon"));
  event(part("theme_btn"), "<ButtonPress-1>");
  EXPECT_EQ(saved_theme(), "light");
  EXPECT_EQ(cget(part("theme_btn"), "-text"), glyph("sun"));
  EXPECT_EQ(cget(part("theme_btn"), "-background"), AppConfig::theme("light")->accent2);
}

// ---- Preview panel ---------------------------------------------------------------------------

TEST_F(PanelsTest, PreviewPanesShowCentredPlaceholdersInEqualColumns) {
  build();
  const Palette& t = *AppConfig::theme("dark");
  const tk::Widget left = part("preview_label").parent(), right = part("compressed_label").parent();
  struct Pane {
    tk::Widget frame, label;
    const char* text;
    const char* cursor;
  };
  for (const Pane& p : {Pane{left, part("preview_label"), "Klik atau tarik & lepas gambar di sini", "hand2"},
                        Pane{right, part("compressed_label"), "Hasil kompresi akan tampil di sini", ""}}) {
    SCOPED_TRACE(p.text);
    EXPECT_EQ(cget(p.label, "-text"), p.text);
    EXPECT_EQ(cget(p.label, "-foreground"), t.fg3);
    EXPECT_EQ(cget(p.label, "-justify"), "center");
    EXPECT_EQ(cget(p.label, "-font"), "{Segoe UI} 11");
    EXPECT_EQ(cget(p.label, "-wraplength"), "0");
    EXPECT_EQ(cget(p.label, "-cursor"), p.cursor);
    EXPECT_EQ(cget(p.frame, "-cursor"), p.cursor);
    EXPECT_EQ(cget(p.frame, "-highlightthickness"), "1");
    EXPECT_EQ(cget(p.frame, "-highlightbackground"), t.border);
    EXPECT_EQ(p.frame.parent(), part("preview_images"));
  }
  const tk::Widget images = part("preview_images");
  EXPECT_EQ(tcl("grid", "propagate", images), "0");
  EXPECT_EQ(cget(part("zoom_btn").child("text"), "-text"), "Perbesar");
  EXPECT_EQ(cget(part("zoom_btn").child("icon"), "-foreground"), t.accent);

  // A photo much larger than its pane changes neither the row's height nor the equal columns.
  tk::Photo big = tk::Photo::blank(app(), 900, 700);
  part("preview_label").configure("-image", big, "-text", "");
  update();
  EXPECT_EQ(winfo(images, "reqheight"), std::stoi(cget(images, "-height")));
  EXPECT_LT(winfo(images, "reqheight"), 700);
  EXPECT_EQ(winfo(left, "width"), winfo(right, "width"));
  EXPECT_EQ(winfo(right, "x") - (winfo(left, "x") + winfo(left, "width")), 10);
  // The zoom button stands 14 pixels left of the "Hasil" caption.
  const tk::Widget caption_row = part("zoom_btn").parent();
  int hasil_x = -1;
  for (const tk::Widget& c : caption_row.children())
    if (c != part("zoom_btn") && winfo(c, "x") > winfo(part("zoom_btn"), "x")) hasil_x = winfo(c, "x");
  EXPECT_EQ(hasil_x - (winfo(part("zoom_btn"), "x") + winfo(part("zoom_btn"), "width")), 14);

  // The frame's fit stretches the row in a tall window and never makes it lower than 190 pixels.
  auto row_height = [&] { return std::stoi(cget(images, "-height")); };
  tcl("wm", "minsize", ".", 1, 1);
  tcl("wm", "geometry", ".", "950x1000");
  EXPECT_TRUE(pump_until([&] { return row_height() > 200; }));
  tcl("wm", "geometry", ".", "950x300");
  EXPECT_TRUE(pump_until([&] { return winfo(root(), "height") == 300 && row_height() <= 200; }));
  pump_for(300ms);
  EXPECT_EQ(row_height(), 190);
}

TEST_F(PanelsTest, OnlyTheLeftPaneOpensTheFileDialog) {
  build();
  struct Case {
    tk::Widget widget;
    int dialogs;
  };
  const tk::Widget left = part("preview_label").parent(), right = part("compressed_label").parent();
  int expected = 0;
  for (const Case& c :
       {Case{left, 1}, Case{part("preview_label"), 1}, Case{right, 0}, Case{part("compressed_label"), 0}}) {
    SCOPED_TRACE(c.widget.path());
    event(c.widget, "<ButtonPress-1>");
    expected += c.dialogs;
    EXPECT_EQ(dialog_calls("tk_getOpenFile"), expected);
  }
  ASSERT_EQ(dialog_calls("tk_getOpenFile"), 2);
  EXPECT_EQ(test::DialogStubs::option(dialogs().calls("tk_getOpenFile")[0], "-title"), "Pilih Gambar");
  EXPECT_EQ(cget(part("preview_label"), "-text"), "Klik atau tarik & lepas gambar di sini");
}

// The window's drop targets as tkdnd keeps them: the types bound to <<DropTargetTypes>>.
TEST_F(PanelsTest, BothPanesRegisterFrameThenLabelForDrops) {
  if (!app().dnd_available() || !app().load_dnd()) GTEST_SKIP() << "tkdnd is not installed";
  app().eval_literal(kRecorder);
  app().eval_literal("trace add execution ::tkdnd::drop_target enter ::panels_test::record");
  build();
  app().eval_literal("trace remove execution ::tkdnd::drop_target enter ::panels_test::record");
  ASSERT_EQ(tcl("catch", tk::list("package", "present", "tkdnd")), "0");

  std::vector<std::string> registered;
  for (const tk::Obj& call : app().get_var("::panels_test::calls").to_list()) {
    const auto words = call.to_strings();
    if (words.size() >= 3 && words[1] == "register") registered.push_back(words[2]);
  }
  const tk::Widget left = part("preview_label").parent(), right = part("compressed_label").parent();
  EXPECT_EQ(registered, (std::vector<std::string>{left.path(), part("preview_label").path(), right.path(),
                                                  part("compressed_label").path()}));
  for (const tk::Widget& w : {left, part("preview_label"), right, part("compressed_label")})
    EXPECT_NE(tcl("bind", w, "<<DropTargetTypes>>"), "") << w.path();

  // Each of the four reaches the drop handler: the dropped file is loaded.
  int n = 0;
  for (const tk::Widget& w : {left, part("preview_label"), right, part("compressed_label")}) {
    SCOPED_TRACE(w.path());
    const std::string name = "drop" + std::to_string(++n) + ".jpg";
    const std::string path = make_jpeg(name, 40, 30);
    const auto script = app().call("bind", w, "<<Drop>>").to_strings();
    ASSERT_FALSE(script.empty());
    EXPECT_EQ(app().call(script[0], tk::list(path), "copy").str(), "copy");
    EXPECT_EQ(part("file_info").child("text").cget_str("-text"), name);
  }
}

TEST_F(PanelsTest, WithoutDropSupportThePanesStillOpenTheDialog) {
  build("", false);
  for (const tk::Widget& w : {part("preview_label").parent(), part("preview_label"),
                              part("compressed_label").parent(), part("compressed_label")}) {
    EXPECT_EQ(tcl("bind", w, "<<DropTargetTypes>>"), "") << w.path() << " is a drop target";
    EXPECT_EQ(tcl("bind", w, "<<Drop>>"), "") << w.path();
  }
  event(part("preview_label"), "<ButtonPress-1>");
  EXPECT_EQ(dialog_calls("tk_getOpenFile"), 1);
}

// ---- Enlarged preview ------------------------------------------------------------------------

TEST_F(PanelsTest, EnlargedPreviewWithoutImageOnlyShowsANotice) {
  build();
  const auto before = tcl("winfo", "children", ".");
  event(part("zoom_btn"), "<ButtonPress-1>");
  update();
  const auto boxes = dialogs().calls("tk_messageBox");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(test::DialogStubs::option(boxes[0], "-title"), "Pratinjau");
  EXPECT_EQ(test::DialogStubs::option(boxes[0], "-message"), "Muat gambar terlebih dahulu.");
  EXPECT_TRUE(large_win().empty());
  EXPECT_EQ(tcl("winfo", "children", "."), before);
}

TEST_F(PanelsTest, EnlargedPreviewIsPlacedFromTheMainWindow) {
  build();
  load(1600, 1000);
  struct Case {
    const char* root_geometry;
    int w, h, dx, dy;  // expected size and offset from the main window's corner
    bool clamped;      // the position would be off screen: 0, 0
  };
  for (const Case& c :
       {Case{"950x680+100+60", 817, 584, 66, 48, false}, Case{"800x680+100+60", 774, 584, 63, 48, false},
        Case{"950x680+-200+-100", 817, 584, 0, 0, true}}) {
    SCOPED_TRACE(c.root_geometry);
    tcl("wm", "minsize", ".", 1, 1);
    tcl("wm", "geometry", ".", c.root_geometry);
    update();
    const int rx = winfo(root(), "rootx"), ry = winfo(root(), "rooty");
    const tk::Widget win = open_large();
    EXPECT_EQ(winfo(win, "width"), c.w);
    EXPECT_EQ(winfo(win, "height"), c.h);
    EXPECT_EQ(winfo(win, "rootx"), c.clamped ? 0 : rx + c.dx);
    EXPECT_EQ(winfo(win, "rooty"), c.clamped ? 0 : ry + c.dy);
    close_large();
    update();
  }
}

TEST_F(PanelsTest, EnlargedPreviewIsAModalResizableWindow) {
  build();
  load(1600, 1000);
  event(part("zoom_btn"), "<ButtonPress-1>");  // opened from a held button, as a user does
  tk::Widget win = large_win();
  ASSERT_FALSE(win.empty());
  event(part("zoom_btn"), "<ButtonRelease-1>");
  ASSERT_TRUE(wait_viewable(win));
  EXPECT_TRUE(pump_until([&] { return tcl("grab", "current") == win.path(); }));
  EXPECT_EQ(tcl("wm", "title", win), "Pratinjau Besar \u2014 KAVRO Pro");
  EXPECT_EQ(tcl("wm", "transient", win), ".");
  EXPECT_EQ(tcl("wm", "minsize", win), "520 360");
  EXPECT_EQ(tcl("wm", "resizable", win), "1 1");
  EXPECT_EQ(tcl("focus"), win.path());

  // While it holds the grab a press on "Perbesar" goes nowhere; once the grab is gone (another
  // program's grab took it), a second press only raises it.
  app().eval_literal(kRecorder);
  app().eval_literal("trace add execution ::raise enter ::panels_test::record");
  click("zoom_btn");
  EXPECT_TRUE(app().get_var("::panels_test::calls").to_list().empty());
  tcl("grab", "release", win);
  update();
  click("zoom_btn");
  app().eval_literal("trace remove execution ::raise enter ::panels_test::record");
  std::vector<std::vector<std::string>> raised;
  for (const tk::Obj& call : app().get_var("::panels_test::calls").to_list())
    raised.push_back(call.to_strings());
  EXPECT_EQ(raised, (std::vector<std::vector<std::string>>{{"raise", win.path()}}));
  EXPECT_EQ(large_win(), win);
  int toplevels = 0;
  for (const tk::Widget& c : root().children()) toplevels += tcl("winfo", "class", c) == "Toplevel";
  EXPECT_EQ(toplevels, 1);

  // It shrinks down to its minimum size, no further.
  tcl("wm", "geometry", win, "300x200");
  EXPECT_TRUE(pump_until([&] { return winfo(win, "width") == 520 && winfo(win, "height") == 360; }));
}

TEST_F(PanelsTest, EnlargedPreviewShowsTheLoadedImageAndAPlaceholderForTheResult) {
  build();
  load(1600, 1000);
  const tk::Widget win = open_large();
  ASSERT_TRUE(wait_rendered());
  EXPECT_EQ(cget(part("large_right"), "-text"), "Belum ada hasil kompresi");
  EXPECT_EQ(cget(part("large_right"), "-image"), "");
  EXPECT_EQ(cget(part("large_right"), "-foreground"), AppConfig::theme("dark")->fg3);
  const std::string orig = cget(part("large_left"), "-image");
  ASSERT_FALSE(orig.empty());
  EXPECT_EQ(tcl("image", "type", orig), "photo");
  EXPECT_EQ(tcl("wm", "title", win).rfind("Pratinjau Besar", 0), 0u);
}

TEST_F(PanelsTest, EnlargedPanesFitTheImageWithoutEverEnlargingIt) {
  build();
  struct Case {
    int w, h;
  };
  for (const Case& c : {Case{1600, 1000}, Case{700, 2400}, Case{120, 80}, Case{5000, 2}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    load(c.w, c.h);
    controller.compress_image(std::nullopt, 60);
    open_large();
    ASSERT_TRUE(wait_rendered());
    for (const tk::Widget& label : {part("large_left"), part("large_right")}) {
      const int bw = winfo(label, "width"), bh = winfo(label, "height");
      const auto [pw, ph] = photo_size(label);
      EXPECT_EQ(cget(label, "-text"), "");
      EXPECT_GE(pw, 1);
      EXPECT_GE(ph, 1);
      EXPECT_LE(pw, std::min(bw, c.w));
      EXPECT_LE(ph, std::min(bh, c.h));
      if (c.w <= bw && c.h <= bh) {
        EXPECT_EQ(std::make_pair(pw, ph), std::make_pair(c.w, c.h));
      } else {
        // Scaled down until it touches the pane's width or height (up to the truncated pixel),
        // aspect ratio kept.
        EXPECT_TRUE(pw >= bw - 1 || ph >= bh - 1) << pw << "x" << ph << " in " << bw << "x" << bh;
        const double scale = std::min(static_cast<double>(bw) / c.w, static_cast<double>(bh) / c.h);
        EXPECT_NEAR(pw, c.w * scale, 1.0);
        EXPECT_NEAR(ph, std::max(c.h * scale, 1.0), 1.0);
      }
    }
    close_large();
    update();
  }
}

TEST_F(PanelsTest, ABurstOfResizesIsRenderedOnceAfterTheLast) {
  build();
  load(1600, 1000);
  controller.compress_image(std::nullopt, 60);
  const tk::Widget win = open_large();
  ASSERT_TRUE(wait_rendered());
  const auto first = photo_size(part("large_left"));

  app().eval_literal(kRecorder);
  for (const tk::Widget& label : {part("large_left"), part("large_right")})
    app().call("trace", "add", "execution", label, "enter", "::panels_test::record");
  auto renders = [&] {
    int n = 0;
    for (const tk::Obj& call : app().get_var("::panels_test::calls").to_list()) {
      const auto words = call.to_strings();
      n += words.size() >= 2 && words[0] == part("large_left").path() && words[1] == "configure";
    }
    return n;
  };

  // The render timers: the jobs pending now that were not pending once the first render drew.
  const std::set<std::string> settled = jobs();
  auto render_timers = [&] { return new_jobs(settled); };
  std::set<std::string> jobs;
  for (const auto& [w, h] : {std::pair{700, 500}, {760, 520}, {640, 430}, {720, 470}}) {
    resize_without_timers(win, w, h);
    ASSERT_EQ(winfo(win, "width"), w);
    const std::set<std::string> pending_now = render_timers();
    ASSERT_EQ(pending_now.size(), 1u);
    jobs.insert(*pending_now.begin());
  }
  EXPECT_EQ(renders(), 0);
  EXPECT_EQ(jobs.size(), 4u);  // every size event re-armed the timer
  // Only the last timer is pending.
  int pending = 0;
  for (const std::string& id : app().call("after", "info").to_strings())
    pending += static_cast<int>(jobs.count(id));
  EXPECT_EQ(pending, 1);

  ASSERT_TRUE(pump_until([&] { return render_timers().empty(); }));
  EXPECT_EQ(renders(), 1);
  const auto last = photo_size(part("large_left"));
  EXPECT_NE(last, first);
  EXPECT_TRUE(last.first >= winfo(part("large_left"), "width") - 1 ||
              last.second >= winfo(part("large_left"), "height") - 1);
  // The render measured the panes as they are now: the result fills its pane in one direction too.
  const auto result = photo_size(part("large_right"));
  EXPECT_TRUE(result.first >= winfo(part("large_right"), "width") - 1 ||
              result.second >= winfo(part("large_right"), "height") - 1);

  // A size event that changes nothing re-arms the timer but draws nothing.
  event(win, "<Configure>");
  ASSERT_EQ(render_timers().size(), 1u);
  ASSERT_TRUE(pump_until([&] { return render_timers().empty(); }));
  EXPECT_EQ(renders(), 1);
  for (const tk::Widget& label : {part("large_left"), part("large_right")})
    app().call("trace", "remove", "execution", label, "enter", "::panels_test::record");
}

TEST_F(PanelsTest, EscapeAndTheCloseButtonCloseTheWindowAndReopeningDrawsAgain) {
  build();
  load(800, 600);
  for (const char* how : {"escape", "wm-close"}) {
    SCOPED_TRACE(how);
    const tk::Widget win = open_large();
    ASSERT_TRUE(wait_rendered());
    const std::string shown = cget(part("large_left"), "-image");
    if (std::string(how) == "escape") {
      tcl("focus", "-force", win);
      event(win, "<KeyPress-Escape>");
    } else {
      app().call(tcl("wm", "protocol", win, "WM_DELETE_WINDOW"));
    }
    update();
    EXPECT_FALSE(win.exists());
    EXPECT_EQ(tcl("grab", "current"), "");
    EXPECT_TRUE(large_win().empty());
    EXPECT_TRUE(jobs().empty()) << "no render left pending";
    // The photo the window showed is freed with it.
    const auto images = app().call("image", "names").to_strings();
    EXPECT_EQ(std::count(images.begin(), images.end(), shown), 0);
  }
  // A fresh window draws at once, although its panes have the sizes the last render measured.
  const tk::Widget again = open_large();
  EXPECT_TRUE(wait_rendered());
  const std::string orig = cget(part("large_left"), "-image");
  ASSERT_FALSE(orig.empty());
  EXPECT_EQ(tcl("image", "type", orig), "photo");
  close_large();
  EXPECT_FALSE(again.exists());
  ui.reset();  // the window object closes once more on its way out: harmless
}

// ---- Information cards -----------------------------------------------------------------------

TEST_F(PanelsTest, FourInformationCardsOfEqualWidth) {
  build();
  const Palette& t = *AppConfig::theme("dark");
  struct Card {
    InfoKey id;
    const char* key;
    const char* caption;
    std::string value_colour;
    std::string icon_colour;
  };
  const Card cards[] = {
      {InfoKey::Original, "original", "Original", std::string(t.fg), std::string(VectorIcon::PURPLE)},
      {InfoKey::Compressed, "compressed", "Hasil", std::string(t.success), std::string(t.success)},
      {InfoKey::Savings, "savings", "Penghematan", std::string(t.warning), std::string(VectorIcon::GOLD)},
      {InfoKey::Dimension, "dimension", "Dimensi", std::string(t.accent), std::string(VectorIcon::PURPLE)}};
  ASSERT_EQ(part("info_original").parent().children().size(), 4u);
  int column = 0;
  for (const Card& c : cards) {
    SCOPED_TRACE(c.key);
    const InfoCard& card = test::info_card(root(), c.id);
    EXPECT_EQ(cget(card.title_label, "-text"), c.caption);
    EXPECT_EQ(cget(card.value_label, "-text"), "-");
    EXPECT_EQ(cget(card.value_label, "-foreground"), c.value_colour);
    EXPECT_EQ(cget(card.value_label, "-font"), "{Segoe UI} 14 bold");
    EXPECT_EQ(cget(card.frame, "-background"), t.bg3);
    const tk::Widget icon = card.title_label.parent().children().front();
    EXPECT_EQ(cget(icon, "-foreground"), c.icon_colour);
    const auto info = app().call("grid", "info", card.frame).to_strings();
    EXPECT_EQ(test::DialogStubs::option(info, "-column"), std::to_string(column++));
  }
  // A value much longer than the others: the cards stay equally wide, and the long value wraps
  // inside its card instead of being cut off, at the narrowest window too.
  for (const char* width : {"950", "700"}) {
    SCOPED_TRACE(width);
    tcl("wm", "geometry", ".", std::string(width) + "x680");
    const InfoCard& original = test::info_card(root(), InfoKey::Original);
    original.value_label.configure("-text", "123456789.99 KB, a very long value text");
    test::info_card(root(), InfoKey::Savings).value_label.configure("-text", "Membesar 12.5%");
    pump_for(100ms);
    update();
    const int w = winfo(original.frame, "width");
    for (const Card& c : cards)
      EXPECT_NEAR(winfo(test::info_card(root(), c.id).frame, "width"), w, 1) << c.key;
    EXPECT_GT(winfo(original.value_label, "reqheight"),
              winfo(test::info_card(root(), InfoKey::Dimension).value_label, "reqheight"));
    EXPECT_LE(winfo(test::info_card(root(), InfoKey::Savings).value_label, "reqwidth"), w - 24);
  }
  // A short value stays on one line.
  const InfoCard& savings = test::info_card(root(), InfoKey::Savings);
  savings.value_label.configure("-text", "Hemat 1.0%");
  update();
  EXPECT_EQ(winfo(savings.value_label, "reqheight"),
            winfo(test::info_card(root(), InfoKey::Dimension).value_label, "reqheight"));
}

TEST_F(PanelsTest, SavingsCardFollowsWhichValuesTheRecordHas) {
  build();
  using F = InfoCards::SavingsFields;
  struct Case {
    const char* name;
    std::optional<F> fields;  // absent: the call without a record
    const char* caption;
    const char* value;
    const char* colour;
  };
  const Case cases[] = {
      {"larger", F{true, "Membesar 12.5%", "-12.5%"}, "Pembesaran", "Membesar 12.5%", "danger"},
      {"no record after a growth", std::nullopt, "Penghematan", "-", "warning"},
      {"smaller", F{false, "Hemat 40.0%", "40.0%"}, "Penghematan", "Hemat 40.0%", "warning"},
      {"larger without a label", F{true, std::nullopt, "-3.0%"}, "Pembesaran", "-3.0%", "danger"},
      {"empty record after a growth", F{}, "Penghematan", "-", "warning"},
      {"no is_larger", F{std::nullopt, "Hemat 1.0%", std::nullopt}, "Penghematan", "Hemat 1.0%", "warning"},
      {"label present but empty", F{true, "", "9.9%"}, "Pembesaran", "", "danger"},
      {"neither text", F{true, std::nullopt, std::nullopt}, "Pembesaran", "-", "danger"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SavingsCardText shown = savings_card_text(c.fields.value_or(F{}));
    EXPECT_EQ(shown.caption, c.caption);
    EXPECT_EQ(shown.value, c.value);
    EXPECT_EQ(shown.larger ? "danger" : "warning", std::string(c.colour));
  }

  const InfoCard& card = test::info_card(root(), InfoKey::Savings);

  // A compression whose result is larger than its original (noise saved as PNG from a coarse JPEG),
  // with the colours of the palette active when it ends.
  click("theme_btn");
  ASSERT_EQ(saved_theme(), "light");
  choose_picture(make_noise_jpeg("noise.jpg", 160, 120));
  test::set_widget_var(root(), "output_format_combo", "-textvariable", "PNG");
  event(part("output_format_combo"), "<<ComboboxSelected>>");
  click("compress_btn");
  ASSERT_TRUE(pump_until([&] { return cget(part("status_label"), "-text").rfind("Selesai", 0) == 0; }, 30s));
  const std::string status = cget(part("status_label"), "-text");
  EXPECT_EQ(cget(card.title_label, "-text"), "Pembesaran");
  EXPECT_EQ(cget(card.value_label, "-text").rfind("Membesar ", 0), 0u) << cget(card.value_label, "-text");
  EXPECT_EQ(status, "Selesai \u2022 " + cget(card.value_label, "-text"));
  EXPECT_EQ(cget(card.value_label, "-foreground"), AppConfig::theme("light")->danger);
  // A reset leaves no record.
  click("reset_btn");
  EXPECT_EQ(cget(card.title_label, "-text"), "Penghematan");
  EXPECT_EQ(cget(card.value_label, "-foreground"), AppConfig::theme("light")->warning);
  // The other captions never change.
  EXPECT_EQ(cget(test::info_card(root(), InfoKey::Compressed).title_label, "-text"), "Hasil");
}

}  // namespace

// No text of the window is cut at the narrow widths: every shown label and button (the icon
// buttons' labels, the chips, the presets, the header's controls) gets at least the width and height
// it asks for and lies inside every frame around it, in both themes, with every mode row, with the
// window empty and with a compressed result shown.
struct WidthCase {
  const char* theme;
  int width;
  bool result;
};
void PrintTo(const WidthCase& c, std::ostream* os) {
  *os << c.theme << " " << c.width << (c.result ? " with a result" : " empty");
}
class TextFitTest : public PanelsTest, public ::testing::WithParamInterface<WidthCase> {
 protected:
  // A widget the user can see: mapped, as are all its parents.
  bool showing(const tk::Widget& w) const { return tcl("winfo", "viewable", w) == "1"; }
  struct Box {
    int x0, y0, x1, y1;
  };
  Box box(const tk::Widget& w) const {
    const int x = winfo(w, "rootx"), y = winfo(w, "rooty");
    return {x, y, x + winfo(w, "width"), y + winfo(w, "height")};
  }
  // Every texted label and button under `w` that is managed inside a shown parent; records what it
  // checked in `seen` (by text).
  void check_texts(const tk::Widget& w, std::set<std::string>& seen) const {
    const std::string cls = tcl("winfo", "class", w);
    if ((cls == "Label" || cls == "Button") && !cget(w, "-text").empty() && !w.manager().empty() &&
        showing(w.parent())) {
      const std::string canvas_path = canvas().path();
      const std::string text = cget(w, "-text");
      SCOPED_TRACE(w.path() + " \"" + text + "\"");
      seen.insert(text);
      EXPECT_TRUE(showing(w)) << "left no room at all";
      EXPECT_LE(winfo(w, "reqwidth"), winfo(w, "width"));
      EXPECT_LE(winfo(w, "reqheight"), winfo(w, "height"));
      const Box b = box(w);
      // Inside every frame up to the scrolled content (the canvas shows its full width).
      for (tk::Widget p = w.parent(); p.path() != canvas_path && p.path() != "."; p = p.parent()) {
        const Box pb = box(p);
        EXPECT_GE(b.x0, pb.x0) << "cut on the left by " << p.path();
        EXPECT_LE(b.x1, pb.x1) << "cut on the right by " << p.path();
      }
      const Box shown_area = box(canvas());
      EXPECT_LE(b.x1, shown_area.x1) << "beyond the window's right edge";
    }
    for (const tk::Widget& c : w.children()) check_texts(c, seen);
  }
  // A picture loaded and compressed through the window, as a user does it.
  void show_result() {
    choose_picture(make_jpeg("in.jpg", 1600, 1000));
    click("compress_btn");
    ASSERT_TRUE(
        pump_until([&] { return cget(part("status_label"), "-text").rfind("Selesai", 0) == 0; }, 30s));
  }
};

TEST_P(TextFitTest, EveryTextGetsTheRoomItAsksFor) {
  const WidthCase c = GetParam();
  build(c.theme);
  if (c.result) show_result();
  tcl("wm", "geometry", ".", std::to_string(c.width) + "x680");
  ASSERT_TRUE(pump_until([&] { return winfo(root(), "width") == c.width; }));
  pump_for(400ms);
  update();
  std::set<std::string> seen;
  for (const char* mode : {"size", "quality", "dimension", "auto"}) {
    SCOPED_TRACE(mode);
    choose_mode(mode);
    pump_for(150ms);
    update();
    // The chip chose its mode: only that mode's row is packed ("auto" has none).
    for (const char* row : {"size", "quality", "dimension"})
      EXPECT_EQ(part(std::string(row) + "_frame").manager(), std::string(row) == mode ? "pack" : "") << row;
    check_texts(scroll_frame(), seen);
    check_texts(bottom_bar(), seen);
  }
  // The texts that used to be cut were among those checked.
  for (const std::string& want :
       {std::string("Kompres"), std::string("Simpan"), std::string("Reset"), std::string("v1.0.0"),
        glyph("info"), std::string("Auto"), std::string("Target"), std::string("Manual"),
        std::string("Dimensi"), std::string("100KB"), std::string("1MB"), std::string("Perbesar")})
    EXPECT_EQ(seen.count(want), 1u) << want;
  if (c.result) {
    EXPECT_EQ(seen.count("in.jpg"), 1u) << "the result's file name";
  }
  // Where the actions card has the room, the buttons keep their whole padding.
  if (c.width == 950) {
    for (const tk::Widget& b : {part("compress_btn"), part("save_btn"), part("reset_btn")})
      EXPECT_EQ(padx_of(b), 16) << cget(b.child("text"), "-text");
  }
}

INSTANTIATE_TEST_SUITE_P(Widths, TextFitTest,
                         ::testing::Values(WidthCase{"dark", 700, false}, WidthCase{"light", 700, false},
                                           WidthCase{"dark", 750, false}, WidthCase{"light", 750, false},
                                           WidthCase{"dark", 950, false}, WidthCase{"light", 950, false},
                                           WidthCase{"dark", 700, true}, WidthCase{"light", 700, true},
                                           WidthCase{"dark", 750, true}, WidthCase{"light", 750, true},
                                           WidthCase{"dark", 950, true}, WidthCase{"light", 950, true}),
                         [](const auto& param_info) {
                           return std::string(param_info.param.theme) +
                                  std::to_string(param_info.param.width) +
                                  (param_info.param.result ? "Result" : "Empty");
                         });

// The action buttons' padding gives way to their text in a narrow window and comes back when the
// window widens: 16 on both sides while glyph, gap and text fit beside it, never under 4, and
// always equal on the two sides; only the horizontal padding of the glyph and the text changes.
TEST_F(PanelsTest, ActionButtonsPaddingFollowsTheWidth) {
  build();
  const std::vector<tk::Widget> buttons{part("compress_btn"), part("save_btn"), part("reset_btn")};
  const std::vector<int> gaps{10, 8, 8}, padys{9, 8, 8};
  // What a button's glyph, gap and text ask for together.
  auto content_width = [&](const tk::Widget& b, int gap) {
    return winfo(b.child("icon"), "reqwidth") + gap + winfo(b.child("text"), "reqwidth");
  };
  // The new width reaches the card through the frame's deferred width pass and the geometry
  // managers' idle work, all of which `update` finishes.
  auto resize = [&](int width) {
    tcl("wm", "geometry", ".", std::to_string(width) + "x680");
    EXPECT_TRUE(pump_until([&] { return winfo(root(), "width") == width; }));
    update();
    EXPECT_EQ(idle_jobs(), 0) << "a width pass still pending";
  };
  auto check = [&](int width, bool narrowed) {
    SCOPED_TRACE(width);
    for (std::size_t i = 0; i < buttons.size(); ++i) {
      const tk::Widget& b = buttons[i];
      const tk::Widget icon = b.child("icon"), label = b.child("text");
      SCOPED_TRACE(cget(label, "-text"));
      const int p = padx_of(b);
      EXPECT_GE(p, ActionsPanel::MIN_BUTTON_PADX);
      EXPECT_LE(p, ActionsPanel::BUTTON_PADX);
      EXPECT_EQ(pack_opt(icon, "-padx"), std::to_string(p) + " " + std::to_string(gaps[i]));
      EXPECT_EQ(pack_opt(label, "-padx"), "0 " + std::to_string(p));
      for (const tk::Widget& inside : {icon, label})
        EXPECT_EQ(pack_opt(inside, "-pady"), std::to_string(padys[i]));
      const int content = content_width(b, gaps[i]);
      const int width_of_button = winfo(b, "width");
      // The most padding that leaves the text whole: one pixel more on each side would not fit.
      EXPECT_LE(content + 2 * p, width_of_button);
      if (p < ActionsPanel::BUTTON_PADX) {
        EXPECT_GT(content + 2 * (p + 1), width_of_button);
      }
      EXPECT_EQ(winfo(label, "width"), winfo(label, "reqwidth"));
    }
    if (narrowed) {
      EXPECT_LT(padx_of(buttons[0]), ActionsPanel::BUTTON_PADX) << "\"Kompres\" needs the room";
    } else {
      for (const tk::Widget& b : buttons) EXPECT_EQ(padx_of(b), ActionsPanel::BUTTON_PADX);
    }
  };
  resize(950);
  check(950, false);
  resize(700);
  check(700, true);
  resize(950);
  check(950, false);

  // Widths no window of at least 700 pixels gives the card, as the card's inside would report
  // them: the padding stops at 4.
  struct Room {
    const char* name;
    int beside_content;  // the card's inside minus what the button's glyph, gap and text ask for
    int padx;
  };
  for (const Room& r : {Room{"plenty", 200, 16}, Room{"exactly 16 a side", 32, 16}, Room{"one short", 31, 15},
                        Room{"odd room", 19, 9}, Room{"exactly 4 a side", 8, 4}, Room{"less than 4", 3, 4},
                        Room{"none", 0, 4}, Room{"narrower than the text", -20, 4}}) {
    SCOPED_TRACE(r.name);
    for (std::size_t i = 0; i < buttons.size(); ++i) {
      const tk::Widget& b = buttons[i];
      const int width = content_width(b, gaps[i]) + r.beside_content;
      app().call("event", "generate", part("actions_inner"), "<Configure>", "-width", width);
      EXPECT_EQ(padx_of(b), r.padx) << cget(b.child("text"), "-text");
      EXPECT_EQ(pack_opt(b.child("text"), "-padx"), "0 " + std::to_string(r.padx));
    }
  }
  // The next width the card gets decides again.
  resize(700);
  check(700, true);
  resize(950);
  check(950, false);
}

namespace {

// Previews of high-bit-depth and float pictures show them at their own scale, not cast to black.
TEST_F(PanelsTest, PhotosOfWideSamplesKeepTheirBrightness) {
  struct Case {
    const char* name;
    VImage pixels;
  };
  const VImage grey = VImage::black(4, 4) + 0.5;
  const std::vector<Case> cases{
      {"float 0..1 RGB", VImage::bandjoin({grey, grey, grey})
                             .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))},
      {"16-bit grey", (grey * 65535.0)
                          .cast(VIPS_FORMAT_USHORT)
                          .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_GREY16))},
  };
  for (const Case& c : cases) {
    Image image;
    image.pixels = c.pixels;
    tk::Photo photo = make_photo(app(), image);
    const std::vector<std::string> rgb = app().call(photo.name(), "get", 1, 1).to_strings();
    ASSERT_EQ(rgb.size(), 3u) << c.name;
    for (const std::string& v : rgb) EXPECT_NEAR(std::stoi(v), 128, 2) << c.name;
  }
}

}  // namespace
