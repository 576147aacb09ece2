// The workspace panels of the main window: header bar, preview panel, enlarged preview window and
// information cards, built by the real window and read back through Tcl.
#include <tcl.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <vips/vips8>

#include "controllers/kavro_compressor_controller.h"
#include "harness.h"
#include "views/image_photo.h"
#include "views/kavro_icons.h"
#include "views/kavro_responsive_ui.h"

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

class PanelsTest : public test::GuiTest {
 protected:
  KAVROCompressorController controller;
  std::unique_ptr<KAVROResponsiveUI> ui;

  void TearDown() override {
    ui.reset();
    test::GuiTest::TearDown();
  }

  KAVROResponsiveUI& build(const std::string& theme = "", bool allow_dnd = true) {
    if (!theme.empty()) {
      fs::create_directories(appdata() / "KAVROPro");
      std::ofstream(appdata() / "KAVROPro" / "settings.json") << "{\"theme\": \"" << theme << "\"}";
    }
    KAVROResponsiveUI::Options opt;
    opt.start_services = false;
    opt.allow_dnd = allow_dnd;
    ui = std::make_unique<KAVROResponsiveUI>(app(), controller, opt);
    update();
    return *ui;
  }
  std::string make_jpeg(const std::string& name, int w, int h) {
    std::string path = (appdata() / name).string();
    gradient(w, h).jpegsave(path.c_str(), VImage::option()->set("Q", 90));
    return path;
  }
  void load(int w, int h) { controller.load_image(make_jpeg("in.jpg", w, h)); }

  std::string cget(const tk::Widget& w, const char* option) const { return w.cget_str(option); }
  int winfo(const tk::Widget& w, const char* what) const { return w.winfo_int(what); }
  std::set<std::string> bindings(const tk::Widget& w) const {
    const auto seqs = app().call("bind", w).to_strings();
    return {seqs.begin(), seqs.end()};
  }
  void event(const tk::Widget& w, const char* sequence) const {
    app().call("event", "generate", w, sequence);
  }
  int dialog_calls(const char* dialog) const { return static_cast<int>(dialogs().calls(dialog).size()); }

  // The open enlarged preview, mapped, holding the grab.
  tk::Widget open_large() {
    ui->large_preview()._show_large_preview();
    tk::Widget win = ui->large_preview().window();
    EXPECT_FALSE(win.empty());
    EXPECT_TRUE(wait_viewable(win));
    EXPECT_TRUE(pump_until([&] { return tcl("grab", "current") == win.path(); }));
    return win;
  }
  // Waits until no render is pending and the first render has drawn the left pane.
  bool wait_rendered() {
    return pump_until([&] {
      return !ui->large_preview().render_job() && !cget(ui->large_preview().left_pane(), "-image").empty();
    });
  }
  // Resizes the window and handles the resulting window events, without running any timer.
  void resize_without_timers(const tk::Widget& win, int w, int h) {
    tcl("wm", "geometry", win, std::to_string(w) + "x" + std::to_string(h));
    const auto until = std::chrono::steady_clock::now() + 250ms;
    while (std::chrono::steady_clock::now() < until) {
      while (Tcl_DoOneEvent(TCL_WINDOW_EVENTS | TCL_IDLE_EVENTS | TCL_DONT_WAIT)) {
      }
      std::this_thread::sleep_for(5ms);
    }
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
  EXPECT_EQ(cget(ui->header().title(), "-text"), AppConfig::APP_NAME);
  EXPECT_EQ(cget(ui->header().title(), "-font"), "{Segoe UI} 22 bold");
  EXPECT_EQ(cget(ui->header().description(), "-text"), "Kompresi Cerdas \u2022 Tanpa Hilang Kualitas");
  EXPECT_EQ(cget(ui->header().description(), "-foreground"), t.on_accent_muted);
  EXPECT_EQ(cget(ui->header().version_badge(), "-text"), "v1.0.0");
  EXPECT_EQ(cget(ui->header().version_badge(), "-background"), t.accent2);
  EXPECT_EQ(cget(ui->header().about_button(), "-text"), glyph("info"));
  EXPECT_EQ(cget(ui->header().about_button(), "-foreground"), t.on_accent_muted);
  EXPECT_EQ(cget(ui->header().theme_button(), "-foreground"), VectorIcon::GOLD);
  EXPECT_EQ(cget(ui->header().theme_button(), "-pady"), "5");
  EXPECT_EQ(cget(ui->header().about_button(), "-pady"), "4");
  for (const tk::Widget& w : {ui->header().theme_button(), ui->header().about_button()})
    EXPECT_EQ(cget(w, "-cursor"), "hand2");
  EXPECT_EQ(cget(ui->header().version_badge(), "-cursor"), "");
  EXPECT_EQ(cget(ui->header().title().parent().parent(), "-background"), t.accent);

  // Left to right: About control, 8 pixels, badge, theme control, 10 pixels, 15 to the edge.
  const tk::Widget right = ui->header().theme_button().parent();
  const int about_x = winfo(ui->header().about_button(), "x"),
            ver_x = winfo(ui->header().version_badge(), "x");
  const int theme_x = winfo(ui->header().theme_button(), "x");
  EXPECT_EQ(ver_x - (about_x + winfo(ui->header().about_button(), "width")), 8);
  EXPECT_EQ(theme_x, ver_x + winfo(ui->header().version_badge(), "width"));
  EXPECT_EQ(winfo(right, "width") - (theme_x + winfo(ui->header().theme_button(), "width")), 10);
  const tk::Widget header = right.parent();
  EXPECT_EQ(winfo(header, "width") - (winfo(right, "x") + winfo(right, "width")), 15);
  EXPECT_GT(winfo(right, "x"), winfo(ui->header().description().parent(), "x") +
                                   winfo(ui->header().description().parent(), "width"));
}

// One window per process: each theme is its own case.
class ThemeGlyphTest : public PanelsTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ThemeGlyphTest, ThemeControlGlyphFollowsTheSavedTheme) {
  const std::string saved = GetParam();
  build(saved);
  EXPECT_EQ(ui->theme_switch().name(), saved);
  EXPECT_EQ(cget(ui->header().theme_button(), "-text"), glyph(saved == "dark" ? "moon" : "sun"));
  EXPECT_EQ(cget(ui->header().theme_button(), "-background"), AppConfig::theme(saved)->accent2);
  EXPECT_EQ(cget(ui->header().theme_button(), "-foreground"), VectorIcon::GOLD);
  EXPECT_EQ(cget(ui->header().title().parent().parent(), "-background"), AppConfig::theme(saved)->accent);

  // Any other theme name shows the sun.
  ui->theme_switch().use("sepia", ui->theme_switch().palette());
  ui->header()._render_theme_btn("#123456");
  EXPECT_EQ(cget(ui->header().theme_button(), "-text"), glyph("sun"));
  EXPECT_EQ(cget(ui->header().theme_button(), "-background"), "#123456");
  EXPECT_EQ(cget(ui->header().theme_button(), "-foreground"), VectorIcon::GOLD);
}

INSTANTIATE_TEST_SUITE_P(Themes, ThemeGlyphTest, ::testing::Values("dark", "light"),
                         [](const ::testing::TestParamInfo<const char*>& param_info) {
                           return std::string(param_info.param);
                         });

TEST_F(PanelsTest, HoverColoursComeFromThePaletteActiveAtTheEvent) {
  build();
  const Palette& dark = *AppConfig::theme("dark");
  const Palette& light = *AppConfig::theme("light");
  ASSERT_NE(dark.accent2, light.accent2);
  ASSERT_NE(dark.accent_hover, light.accent_hover);

  event(ui->header().theme_button(), "<Enter>");
  EXPECT_EQ(cget(ui->header().theme_button(), "-background"), dark.accent_hover);
  EXPECT_EQ(cget(ui->header().theme_button(), "-foreground"), VectorIcon::GOLD);
  EXPECT_EQ(cget(ui->header().theme_button(), "-text"), glyph("moon"));

  // The palette changes under the handlers (as a theme switch does) without rebuilding them.
  ui->theme_switch().use("light", light);
  event(ui->header().theme_button(), "<Leave>");
  EXPECT_EQ(cget(ui->header().theme_button(), "-background"), light.accent2);
  EXPECT_EQ(cget(ui->header().theme_button(), "-text"), glyph("sun"));
  event(ui->header().theme_button(), "<Enter>");
  EXPECT_EQ(cget(ui->header().theme_button(), "-background"), light.accent_hover);

  event(ui->header().about_button(), "<Enter>");
  EXPECT_EQ(cget(ui->header().about_button(), "-background"), light.accent_hover);
  EXPECT_EQ(cget(ui->header().about_button(), "-foreground"), light.on_accent);
  event(ui->header().about_button(), "<Leave>");
  EXPECT_EQ(cget(ui->header().about_button(), "-background"), light.accent2);
  EXPECT_EQ(cget(ui->header().about_button(), "-foreground"), light.on_accent_muted);
}

TEST_F(PanelsTest, ControlsActOnThePressOfButtonOneAndHaveNoKeys) {
  build();
  const std::set<std::string> mouse_only{"<Button-1>", "<Enter>", "<Leave>"};
  EXPECT_EQ(bindings(ui->header().theme_button()), mouse_only);
  EXPECT_EQ(bindings(ui->header().about_button()), mouse_only);
  EXPECT_EQ(tcl("bind", ui->header().theme_button(), "<ButtonRelease-1>"), "");

  event(ui->header().theme_button(), "<ButtonRelease-1>");
  EXPECT_EQ(ui->theme_switch().name(), "dark");
  event(ui->header().theme_button(), "<ButtonPress-1>");
  EXPECT_EQ(ui->theme_switch().name(), "light");
  EXPECT_EQ(cget(ui->header().theme_button(), "-text"), glyph("sun"));
  EXPECT_EQ(cget(ui->header().theme_button(), "-background"), AppConfig::theme("light")->accent2);
}

// ---- Preview panel ---------------------------------------------------------------------------

TEST_F(PanelsTest, PreviewPanesShowCentredPlaceholdersInEqualColumns) {
  build();
  const Palette& t = *AppConfig::theme("dark");
  const tk::Widget left = ui->preview().preview_label().parent(),
                   right = ui->preview().compressed_label().parent();
  struct Pane {
    tk::Widget frame, label;
    const char* text;
    const char* cursor;
  };
  for (const Pane& p :
       {Pane{left, ui->preview().preview_label(), "Klik atau tarik & lepas gambar di sini", "hand2"},
        Pane{right, ui->preview().compressed_label(), "Hasil kompresi akan tampil di sini", ""}}) {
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
    EXPECT_EQ(p.frame.parent(), ui->preview().preview_images());
  }
  EXPECT_EQ(ui->preview()._preview_min_height(), 190);
  EXPECT_EQ(tcl("grid", "propagate", ui->preview().preview_images()), "0");
  EXPECT_EQ(cget(ui->preview().zoom_button().label, "-text"), "Perbesar");
  EXPECT_EQ(cget(ui->preview().zoom_button().icon_lbl, "-foreground"), t.accent);

  // A photo much larger than its pane changes neither the row's height nor the equal columns.
  tk::Photo big = tk::Photo::blank(app(), 900, 700);
  ui->preview().preview_label().configure("-image", big, "-text", "");
  update();
  EXPECT_EQ(winfo(ui->preview().preview_images(), "reqheight"),
            std::stoi(cget(ui->preview().preview_images(), "-height")));
  EXPECT_LT(winfo(ui->preview().preview_images(), "reqheight"), 700);
  EXPECT_EQ(winfo(left, "width"), winfo(right, "width"));
  EXPECT_EQ(winfo(right, "x") - (winfo(left, "x") + winfo(left, "width")), 10);
  // The zoom button stands 14 pixels left of the "Hasil" caption.
  const tk::Widget caption_row = ui->preview().zoom_button().parent();
  int hasil_x = -1;
  for (const tk::Widget& c : caption_row.children())
    if (c != ui->preview().zoom_button() && winfo(c, "x") > winfo(ui->preview().zoom_button(), "x"))
      hasil_x = winfo(c, "x");
  EXPECT_EQ(hasil_x - (winfo(ui->preview().zoom_button(), "x") + winfo(ui->preview().zoom_button(), "width")),
            14);
}

TEST_F(PanelsTest, OnlyTheLeftPaneOpensTheFileDialog) {
  build();
  struct Case {
    tk::Widget widget;
    int dialogs;
  };
  const tk::Widget left = ui->preview().preview_label().parent(),
                   right = ui->preview().compressed_label().parent();
  int expected = 0;
  for (const Case& c : {Case{left, 1}, Case{ui->preview().preview_label(), 1}, Case{right, 0},
                        Case{ui->preview().compressed_label(), 0}}) {
    SCOPED_TRACE(c.widget.path());
    event(c.widget, "<ButtonPress-1>");
    expected += c.dialogs;
    EXPECT_EQ(dialog_calls("tk_getOpenFile"), expected);
  }
  ASSERT_EQ(dialog_calls("tk_getOpenFile"), 2);
  EXPECT_EQ(test::DialogStubs::option(dialogs().calls("tk_getOpenFile")[0], "-title"), "Pilih Gambar");
  EXPECT_EQ(cget(ui->preview().preview_label(), "-text"), "Klik atau tarik & lepas gambar di sini");
}

TEST_F(PanelsTest, BothPanesRegisterFrameThenLabelForDrops) {
  if (!app().dnd_available() || !app().load_dnd()) GTEST_SKIP() << "tkdnd is not installed";
  app().eval_literal(kRecorder);
  app().eval_literal("trace add execution ::tkdnd::drop_target enter ::panels_test::record");
  build();
  app().eval_literal("trace remove execution ::tkdnd::drop_target enter ::panels_test::record");
  ASSERT_TRUE(ui->has_dnd());

  std::vector<std::string> registered;
  for (const tk::Obj& call : app().get_var("::panels_test::calls").to_list()) {
    const auto words = call.to_strings();
    if (words.size() >= 3 && words[1] == "register") registered.push_back(words[2]);
  }
  const tk::Widget left = ui->preview().preview_label().parent(),
                   right = ui->preview().compressed_label().parent();
  EXPECT_EQ(registered, (std::vector<std::string>{left.path(), ui->preview().preview_label().path(),
                                                  right.path(), ui->preview().compressed_label().path()}));

  // Each of the four reaches the drop handler: the dropped file is loaded.
  int n = 0;
  for (const tk::Widget& w : {left, ui->preview().preview_label(), right, ui->preview().compressed_label()}) {
    SCOPED_TRACE(w.path());
    const std::string name = "drop" + std::to_string(++n) + ".jpg";
    const std::string path = make_jpeg(name, 40, 30);
    const auto script = app().call("bind", w, "<<Drop>>").to_strings();
    ASSERT_FALSE(script.empty());
    EXPECT_EQ(app().call(script[0], tk::list(path), "copy").str(), "copy");
    EXPECT_EQ(ui->status().file_info_label().cget_str("-text"), name);
  }
}

TEST_F(PanelsTest, WithoutDropSupportThePanesStillOpenTheDialog) {
  build("", false);
  EXPECT_FALSE(ui->has_dnd());
  for (const tk::Widget& w : {ui->preview().preview_label().parent(), ui->preview().preview_label(),
                              ui->preview().compressed_label().parent(), ui->preview().compressed_label()})
    EXPECT_EQ(tcl("bind", w, "<<Drop>>"), "") << w.path();
  event(ui->preview().preview_label(), "<ButtonPress-1>");
  EXPECT_EQ(dialog_calls("tk_getOpenFile"), 1);
}

// ---- Enlarged preview ------------------------------------------------------------------------

TEST_F(PanelsTest, EnlargedPreviewWithoutImageOnlyShowsANotice) {
  build();
  const auto before = tcl("winfo", "children", ".");
  ui->preview().zoom_button()._on_click();
  update();
  const auto boxes = dialogs().calls("tk_messageBox");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(test::DialogStubs::option(boxes[0], "-title"), "Pratinjau");
  EXPECT_EQ(test::DialogStubs::option(boxes[0], "-message"), "Muat gambar terlebih dahulu.");
  EXPECT_TRUE(ui->large_preview().window().empty());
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
    ui->large_preview()._close_large_preview();
    update();
  }
}

TEST_F(PanelsTest, EnlargedPreviewIsAModalResizableWindow) {
  build();
  load(1600, 1000);
  event(ui->preview().zoom_button(), "<ButtonPress-1>");  // opened from a held button, as a user does
  tk::Widget win = ui->large_preview().window();
  ASSERT_FALSE(win.empty());
  event(ui->preview().zoom_button(), "<ButtonRelease-1>");
  ASSERT_TRUE(wait_viewable(win));
  EXPECT_TRUE(pump_until([&] { return tcl("grab", "current") == win.path(); }));
  EXPECT_EQ(tcl("wm", "title", win), "Pratinjau Besar \u2014 KAVRO Pro");
  EXPECT_EQ(tcl("wm", "transient", win), ".");
  EXPECT_EQ(tcl("wm", "minsize", win), "520 360");
  EXPECT_EQ(tcl("wm", "resizable", win), "1 1");
  EXPECT_EQ(tcl("focus"), win.path());

  // A second press only raises it.
  ui->large_preview()._show_large_preview();
  EXPECT_EQ(ui->large_preview().window(), win);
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
  EXPECT_EQ(cget(ui->large_preview().right_pane(), "-text"), "Belum ada hasil kompresi");
  EXPECT_EQ(cget(ui->large_preview().right_pane(), "-image"), "");
  EXPECT_EQ(cget(ui->large_preview().right_pane(), "-foreground"), AppConfig::theme("dark")->fg3);
  EXPECT_EQ(ui->large_preview().photos().count("comp"), 0u);
  ASSERT_EQ(ui->large_preview().photos().count("orig"), 1u);
  EXPECT_EQ(cget(ui->large_preview().left_pane(), "-image"), ui->large_preview().photos().at("orig").name());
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
    for (const tk::Widget& label : {ui->large_preview().left_pane(), ui->large_preview().right_pane()}) {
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
    ui->large_preview()._close_large_preview();
    update();
  }
}

TEST_F(PanelsTest, ABurstOfResizesIsRenderedOnceAfterTheLast) {
  build();
  load(1600, 1000);
  controller.compress_image(std::nullopt, 60);
  const tk::Widget win = open_large();
  ASSERT_TRUE(wait_rendered());
  const auto first = photo_size(ui->large_preview().left_pane());

  app().eval_literal(kRecorder);
  for (const tk::Widget& label : {ui->large_preview().left_pane(), ui->large_preview().right_pane()})
    app().call("trace", "add", "execution", label, "enter", "::panels_test::record");
  auto renders = [&] {
    int n = 0;
    for (const tk::Obj& call : app().get_var("::panels_test::calls").to_list()) {
      const auto words = call.to_strings();
      n += words.size() >= 2 && words[0] == ui->large_preview().left_pane().path() && words[1] == "configure";
    }
    return n;
  };

  std::set<std::string> jobs;
  for (const auto& [w, h] : {std::pair{700, 500}, {760, 520}, {640, 430}, {720, 470}}) {
    resize_without_timers(win, w, h);
    ASSERT_EQ(winfo(win, "width"), w);
    ASSERT_TRUE(ui->large_preview().render_job());
    jobs.insert(ui->large_preview().render_job().id);
  }
  EXPECT_EQ(renders(), 0);
  EXPECT_EQ(jobs.size(), 4u);  // every size event re-armed the timer
  // Only the last timer is pending.
  int pending = 0;
  for (const std::string& id : app().call("after", "info").to_strings())
    pending += static_cast<int>(jobs.count(id));
  EXPECT_EQ(pending, 1);

  ASSERT_TRUE(pump_until([&] { return !ui->large_preview().render_job(); }));
  EXPECT_EQ(renders(), 1);
  const auto last = photo_size(ui->large_preview().left_pane());
  EXPECT_NE(last, first);
  EXPECT_TRUE(last.first >= winfo(ui->large_preview().left_pane(), "width") - 1 ||
              last.second >= winfo(ui->large_preview().left_pane(), "height") - 1);
  ASSERT_EQ(ui->large_preview().last_sizes().has_value(), true);
  EXPECT_EQ((*ui->large_preview().last_sizes())[0], winfo(ui->large_preview().left_pane(), "width"));
  EXPECT_EQ((*ui->large_preview().last_sizes())[3], winfo(ui->large_preview().right_pane(), "height"));

  // A size event that changes nothing re-arms the timer but draws nothing.
  event(win, "<Configure>");
  ASSERT_TRUE(ui->large_preview().render_job());
  ASSERT_TRUE(pump_until([&] { return !ui->large_preview().render_job(); }));
  EXPECT_EQ(renders(), 1);
  for (const tk::Widget& label : {ui->large_preview().left_pane(), ui->large_preview().right_pane()})
    app().call("trace", "remove", "execution", label, "enter", "::panels_test::record");
}

TEST_F(PanelsTest, EscapeAndTheCloseButtonCloseTheWindowAndReopeningDrawsAgain) {
  build();
  load(800, 600);
  for (const char* how : {"escape", "wm-close"}) {
    SCOPED_TRACE(how);
    const tk::Widget win = open_large();
    ASSERT_TRUE(wait_rendered());
    if (std::string(how) == "escape") {
      tcl("focus", "-force", win);
      event(win, "<KeyPress-Escape>");
    } else {
      app().call(tcl("wm", "protocol", win, "WM_DELETE_WINDOW"));
    }
    update();
    EXPECT_FALSE(win.exists());
    EXPECT_EQ(tcl("grab", "current"), "");
    EXPECT_TRUE(ui->large_preview().window().empty());
    EXPECT_FALSE(ui->large_preview().render_job());
    EXPECT_FALSE(ui->large_preview().last_sizes());
    EXPECT_TRUE(ui->large_preview().photos().empty());
  }
  // A fresh window that draws at once.
  const tk::Widget again = open_large();
  EXPECT_TRUE(wait_rendered());
  EXPECT_EQ(cget(ui->large_preview().left_pane(), "-image"), ui->large_preview().photos().at("orig").name());
  ui->large_preview()._close_large_preview();
  ui->large_preview()._close_large_preview();  // closing twice is harmless
  EXPECT_FALSE(again.exists());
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
  ASSERT_EQ(ui->info().cards().size(), 4u);
  int column = 0;
  for (const Card& c : cards) {
    SCOPED_TRACE(c.key);
    const InfoCard& card = ui->info().card(c.id);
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
    const InfoCard& original = ui->info().card(InfoKey::Original);
    original.value_label.configure("-text", "123456789.99 KB, a very long value text");
    ui->info().card(InfoKey::Savings).value_label.configure("-text", "Membesar 12.5%");
    pump_for(100ms);
    update();
    const int w = winfo(original.frame, "width");
    for (const Card& c : cards) EXPECT_NEAR(winfo(ui->info().card(c.id).frame, "width"), w, 1) << c.key;
    EXPECT_GT(winfo(original.value_label, "reqheight"),
              winfo(ui->info().card(InfoKey::Dimension).value_label, "reqheight"));
    EXPECT_LE(winfo(ui->info().card(InfoKey::Savings).value_label, "reqwidth"), w - 24);
  }
  // A short value stays on one line.
  const InfoCard& savings = ui->info().card(InfoKey::Savings);
  savings.value_label.configure("-text", "Hemat 1.0%");
  update();
  EXPECT_EQ(winfo(savings.value_label, "reqheight"),
            winfo(ui->info().card(InfoKey::Dimension).value_label, "reqheight"));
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
  const InfoCard& card = ui->info().card(InfoKey::Savings);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fields) ui->info()._update_savings_card(*c.fields);
    else ui->info()._update_savings_card();
    EXPECT_EQ(cget(card.title_label, "-text"), c.caption);
    EXPECT_EQ(cget(card.value_label, "-text"), c.value);
    EXPECT_EQ(cget(card.value_label, "-foreground"), ui->theme_switch().palette().role(c.colour).value());
  }

  // A full comparison record, with the colours of the palette active at the call.
  ComparisonInfo grown;
  grown.is_larger = true;
  grown.change_label = "Membesar 7.0%";
  grown.reduction_percent = "-7.0%";
  ui->theme_switch().use("light", *AppConfig::theme("light"));
  ui->info()._update_savings_card(grown);
  EXPECT_EQ(cget(card.title_label, "-text"), "Pembesaran");
  EXPECT_EQ(cget(card.value_label, "-text"), "Membesar 7.0%");
  EXPECT_EQ(cget(card.value_label, "-foreground"), AppConfig::theme("light")->danger);
  ui->info()._update_savings_card(std::optional<ComparisonInfo>{});
  EXPECT_EQ(cget(card.title_label, "-text"), "Penghematan");
  EXPECT_EQ(cget(card.value_label, "-foreground"), AppConfig::theme("light")->warning);
  // The other captions never change.
  EXPECT_EQ(cget(ui->info().card(InfoKey::Compressed).title_label, "-text"), "Hasil");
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
      const std::string text = cget(w, "-text");
      SCOPED_TRACE(w.path() + " \"" + text + "\"");
      seen.insert(text);
      EXPECT_TRUE(showing(w)) << "left no room at all";
      EXPECT_LE(winfo(w, "reqwidth"), winfo(w, "width"));
      EXPECT_LE(winfo(w, "reqheight"), winfo(w, "height"));
      const Box b = box(w);
      // Inside every frame up to the scrolled content (the canvas shows its full width).
      for (tk::Widget p = w.parent(); p.path() != ui->frame().canvas().path() && p.path() != ".";
           p = p.parent()) {
        const Box pb = box(p);
        EXPECT_GE(b.x0, pb.x0) << "cut on the left by " << p.path();
        EXPECT_LE(b.x1, pb.x1) << "cut on the right by " << p.path();
      }
      const Box canvas = box(ui->frame().canvas());
      EXPECT_LE(b.x1, canvas.x1) << "beyond the window's right edge";
    }
    for (const tk::Widget& c : w.children()) check_texts(c, seen);
  }
  // A picture loaded and compressed through the window, as a user does it.
  void show_result() {
    ui->load_image_path(make_jpeg("in.jpg", 1600, 1000));
    ui->kompres();
    ASSERT_TRUE(
        pump_until([&] { return cget(ui->status().status_label(), "-text").rfind("Selesai", 0) == 0; }, 30s));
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
    for (const auto& chip : ui->settings().mode_chips())
      if (chip->value == mode) chip->_on_click();
    pump_for(150ms);
    update();
    check_texts(ui->frame().scroll_frame(), seen);
    check_texts(ui->frame().bottom_bar(), seen);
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
    for (const IconButton* b :
         {&ui->actions().compress_button(), &ui->actions().save_button(), &ui->actions().reset_button()})
      EXPECT_EQ(b->padx(), 16) << cget(b->label, "-text");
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
  const std::vector<const IconButton*> buttons{&ui->actions().compress_button(), &ui->actions().save_button(),
                                               &ui->actions().reset_button()};
  const std::vector<int> gaps{10, 8, 8}, padys{9, 8, 8};
  auto pack_opt = [&](const tk::Widget& w, const std::string& name) {
    const std::vector<std::string> info = app().call("pack", "info", w).to_strings();
    for (std::size_t i = 0; i + 1 < info.size(); i += 2)
      if (info[i] == name) return info[i + 1];
    return std::string("<none>");
  };
  // The new width reaches the card through the frame's deferred width pass and the geometry
  // managers' idle work, all of which `update` finishes.
  auto resize = [&](int width) {
    tcl("wm", "geometry", ".", std::to_string(width) + "x680");
    EXPECT_TRUE(pump_until([&] { return winfo(root(), "width") == width; }));
    update();
    EXPECT_FALSE(ui->frame().width_job());
  };
  auto check = [&](int width, bool narrowed) {
    SCOPED_TRACE(width);
    for (std::size_t i = 0; i < buttons.size(); ++i) {
      const IconButton& b = *buttons[i];
      SCOPED_TRACE(cget(b.label, "-text"));
      const int p = b.padx();
      EXPECT_GE(p, ActionsPanel::MIN_BUTTON_PADX);
      EXPECT_LE(p, ActionsPanel::BUTTON_PADX);
      EXPECT_EQ(pack_opt(b.icon_lbl, "-padx"), std::to_string(p) + " " + std::to_string(gaps[i]));
      EXPECT_EQ(pack_opt(b.label, "-padx"), "0 " + std::to_string(p));
      for (const tk::Widget& part : {b.icon_lbl, b.label})
        EXPECT_EQ(pack_opt(part, "-pady"), std::to_string(padys[i]));
      const int content = winfo(b.icon_lbl, "reqwidth") + gaps[i] + winfo(b.label, "reqwidth");
      const int width_of_button = winfo(b, "width");
      // The most padding that leaves the text whole: one pixel more on each side would not fit.
      EXPECT_LE(content + 2 * p, width_of_button);
      if (p < ActionsPanel::BUTTON_PADX) {
        EXPECT_GT(content + 2 * (p + 1), width_of_button);
      }
      EXPECT_EQ(winfo(b.label, "width"), winfo(b.label, "reqwidth"));
    }
    if (narrowed) {
      EXPECT_LT(buttons[0]->padx(), ActionsPanel::BUTTON_PADX) << "\"Kompres\" needs the room";
    } else {
      for (const IconButton* b : buttons) EXPECT_EQ(b->padx(), ActionsPanel::BUTTON_PADX);
    }
  };
  resize(950);
  check(950, false);
  resize(700);
  check(700, true);
  resize(950);
  check(950, false);

  // Widths no window of at least 700 pixels gives the card: the padding stops at 4.
  struct Room {
    const char* name;
    int beside_content;  // the card's inside minus what the button's glyph, gap and text ask for
    int padx;
  };
  for (const Room& r : {Room{"plenty", 200, 16}, Room{"exactly 16 a side", 32, 16}, Room{"one short", 31, 15},
                        Room{"odd room", 19, 9}, Room{"exactly 4 a side", 8, 4}, Room{"less than 4", 3, 4},
                        Room{"none", 0, 4}, Room{"narrower than the text", -20, 4}}) {
    SCOPED_TRACE(r.name);
    for (const IconButton* b : buttons) {
      ui->actions()._fit_padding(b->content_width() + r.beside_content);
      EXPECT_EQ(b->padx(), r.padx) << cget(b->label, "-text");
      EXPECT_EQ(pack_opt(b->label, "-padx"), "0 " + std::to_string(r.padx));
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
