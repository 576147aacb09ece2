// The compression workflow end to end: intake, the worker run, saving, resetting, theme switch.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include <vips/vips8>

#include "../fifo_guard.h"
#include "controllers/kavro_compressor_controller.h"
#include "files.h"
#include "harness.h"
#include "ui_test_util.h"
#include "views/kavro_icons.h"
#include "views/kavro_responsive_ui.h"
#include "window_test.h"

using namespace kavro;
using kavro::test::read_file;
using namespace std::chrono_literals;
using vips::VImage;
namespace fs = std::filesystem;

namespace {

// Builds a synthetic RGB picture of w by h pixels: red climbs from left to right, green from top
// to bottom, blue follows a slow sine along the diagonal, and noise lies over the three so that
// the encoder has fine detail to spend bytes on.
VImage photo(int w, int h) {
  // xyz gives a two-band image in which each pixel holds its own coordinates, so xy[0] is the
  // column and xy[1] the row. At w = 640 column 320 becomes red 320 * 255 / 640 = 127.5 before the
  // noise is added.
  VImage xy = VImage::xyz(w, h);
  VImage r = xy[0] * (255.0 / w), g = xy[1] * (255.0 / h);
  // libvips takes the sine of degrees, not radians. In a 640 by 480 picture x + y reaches 1118, so
  // the angle ends near 56 degrees and blue moves from 128 to about 178 before the noise.
  VImage b = ((xy[0] + xy[1]) * 0.05).sin() * 60 + 128;
  VImage noise = VImage::gaussnoise(w, h, VImage::option()->set("sigma", 15.0));
  // The one-band noise is added to the three joined bands alike. The cast clips sums outside
  // 0..255 instead of wrapping them, the copy tags the bands as sRGB, and copy_memory renders the
  // lazy pipeline once into pixels that later reads share.
  return (VImage::bandjoin({r, g, b}) + noise)
      .cast(VIPS_FORMAT_UCHAR)
      .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
      .copy_memory();
}

// Reads the sampling factors of a JPEG's first component from its frame header, found as the first
// FF C0 (baseline) or FF C2 (progressive) marker. The high four bits are the horizontal factor and
// the low four the vertical one: 0x11 means 1 by 1, 0x22 means 2 by 2.
int luma_sampling(const std::string& b) {
  // After the marker's 2 bytes come the length (2), precision (1), height (2), width (2),
  // component count (1) and first component id (1), which puts the sampling byte at offset 11.
  // Adding 11 to i, rather than taking it from size(), keeps the unsigned arithmetic from wrapping
  // on short input.
  for (std::size_t i = 0; i + 11 < b.size(); ++i)
    if (static_cast<unsigned char>(b[i]) == 0xFF &&
        (static_cast<unsigned char>(b[i + 1]) == 0xC0 || static_cast<unsigned char>(b[i + 1]) == 0xC2))
      return static_cast<unsigned char>(b[i + 11]);
  // No sampling byte is negative, so -1 cannot be mistaken for one.
  return -1;
}

// The values of the settings panel's mode chips, each the chip named "mode_<value>".
constexpr const char* kModes[] = {"auto", "size", "quality", "dimension"};

// Drives the real window by its named parts and reads the outcome back from widget options, with
// the controller, the runner and the recorded dialogs inherited for a look behind the display.
// Clicks act at once, while results of a run arrive through the event loop, so a test has to pump
// before it can see them.
class WorkflowTest : public test::WindowTest {
 protected:
  // The base class has to be set up before the window can open; each test body then starts with an
  // open window that has nothing loaded.
  void SetUp() override {
    test::WindowTest::SetUp();
    open_window();
    update();
  }
  void TearDown() override {
    // Let any worker finish before the controller goes.
    pump_for(50ms);
    test::WindowTest::TearDown();
  }
  // Writes the picture into the test's own data folder and returns the full path. The high default
  // quality leaves a file with room to shrink; a test that wants the result to grow passes a low q
  // instead.
  std::string make_jpeg(const std::string& name, int w, int h, int q = 95) {
    std::string path = (appdata() / name).string();
    photo(w, h).jpegsave(path.c_str(), VImage::option()->set("Q", q));
    return path;
  }
  std::string status() const { return part("status_label").cget_str("-text"); }
  std::string dot() const { return part("status_icon").cget_str("-foreground"); }
  std::string card(InfoKey key) const { return test::info_card(root(), key).value_label.cget_str("-text"); }
  // Tk reports an empty geometry manager for a widget that is not laid out, so the progress area
  // counts as showing exactly while some manager holds it.
  bool busy() const { return !part("progress_container").manager().empty(); }
  // True means that the run ended, not that it succeeded: both the "Selesai" prefix and the
  // failure text stop the wait, so a test that needs success checks the status or the result as
  // well. A second run is not mistaken for the first, because the click itself replaces the old
  // status with "Mengkompres...".
  bool compress_and_wait() {
    click("compress_btn");
    return pump_until([&] { return status().rfind("Selesai", 0) == 0 || status() == "Gagal kompres"; }, 60s);
  }
  // Each element is the argument list of one message box call. The record grows until
  // dialogs().reset(), so a loop that counts boxes per case resets it first.
  std::vector<std::vector<std::string>> boxes() const { return dialogs().calls("tk_messageBox"); }
  // As a click on the mode's chip does it.
  void select_mode(const std::string& mode) { click("mode_" + mode); }
  // The mode the settings panel is in, as its per-mode rows show it: the one row packed, none
  // for "auto".
  std::string current_mode() const {
    // The names of packed rows are appended, not assigned, so two rows showing at once give a text
    // such as "sizequality" that matches no mode and fails the comparison.
    std::string shown;
    for (const auto& [mode, row] : {std::pair{"size", "size_frame"}, std::pair{"quality", "quality_frame"},
                                    std::pair{"dimension", "dimension_frame"}})
      if (part(row).manager() == "pack") shown += mode;
    return shown.empty() ? "auto" : shown;
  }
  std::string theme_name() const { return test::shown_theme(root()); }
  // A drop of `data` (tkdnd's %D) on `target`, delivered as tkdnd delivers it: its <<Drop>>
  // binding's command called with the data and the action.
  std::string drop(const tk::Widget& target, const std::string& data, const std::string& action) const {
    // Asked for a sequence without a script, bind returns the bound script. Its first word is the
    // command; the remaining words are the placeholders that tkdnd would fill in, and the data and
    // action passed below take their place.
    const auto script = app().call("bind", target, "<<Drop>>").to_strings();
    // Without this check a missing binding would mean indexing into an empty list; the exception
    // names the widget instead.
    if (script.empty()) throw std::runtime_error("no drop binding on " + target.path());
    return app().call(script[0], data, action).str();
  }
  // Replaces the whole content of the entry. Tk ignores both delete and insert on a disabled
  // entry, so the entry must be in its normal state before the call.
  void type_into(const tk::Widget& entry, const std::string& text) {
    entry.call("delete", 0, "end");
    entry.call("insert", 0, text);
  }
  // What the window shows with nothing loaded, as after a reset (dark theme).
  void expect_empty_display() const {
    // Image and text are checked separately, since a label could get its hint text back and still
    // hold the old picture.
    EXPECT_EQ(part("preview_label").cget_str("-image"), "");
    EXPECT_EQ(part("preview_label").cget_str("-text"), "Klik atau tarik & lepas gambar di sini");
    EXPECT_EQ(part("compressed_label").cget_str("-image"), "");
    EXPECT_EQ(part("compressed_label").cget_str("-text"), "Hasil kompresi akan tampil di sini");
    EXPECT_EQ(part("file_info").child("text").cget_str("-text"), "Belum ada file");
    for (InfoKey key : {InfoKey::Original, InfoKey::Compressed, InfoKey::Savings, InfoKey::Dimension})
      EXPECT_EQ(card(key), "-") << static_cast<int>(key);
    // A run that made the file larger changes this card's title to "Pembesaran" and its value to
    // red, so a reset has to put back the title and the colour, not just the "-" in the value.
    EXPECT_EQ(test::info_card(root(), InfoKey::Savings).title_label.cget_str("-text"), "Penghematan");
    EXPECT_EQ(test::info_card(root(), InfoKey::Savings).value_label.cget_str("-foreground"), "#f59e0b");
    // This is the status that the reset button leaves, which ties the helper to the moment after a
    // reset.
    EXPECT_EQ(status(), "Di-reset");
    EXPECT_EQ(dot(), "#6c6c8a");
    EXPECT_FALSE(busy());
  }
  // The colours the switch gives its fixed list of widgets, by the palettes' roles.
  struct Look {
    const char *bg, *bg3, *fg, *fg2, *fg3, *accent, *on_accent, *on_accent_muted;
  };
  // The colours are written out rather than taken from AppConfig, so a changed palette value shows
  // up as a failure instead of changing both sides of the comparison.
  static constexpr Look kDarkLook{"#0a0a0f", "#1e1e2e", "#ffffff", "#a8a8b8",
                                  "#6c6c8a", "#a21caf", "#ffffff", "#f3d9f7"};
  static constexpr Look kLightLook{"#f5f5fa", "#f0f0f5", "#1a1a2e", "#4a4a5e",
                                   "#6c6c8a", "#86198f", "#ffffff", "#f3d9f7"};
  // Checks the widgets that get their colours by role, not through the old-to-new colour map. They
  // need this because one colour can serve two roles: dark "#ffffff" is both fg, which turns dark
  // in the light theme, and on_accent, which stays white.
  void expect_explicit_colours(const Look& c) const {
    EXPECT_EQ(part("content_canvas").cget_str("-background"), c.bg);
    const tk::Widget bar = part("content_scrollbar");
    EXPECT_EQ(bar.cget_str("-background"), c.bg3);
    EXPECT_EQ(bar.cget_str("-troughcolor"), c.bg);
    EXPECT_EQ(bar.cget_str("-activebackground"), c.accent);
    EXPECT_EQ(part("header_title").cget_str("-foreground"), c.on_accent);
    EXPECT_EQ(part("header_desc").cget_str("-foreground"), c.on_accent_muted);
    EXPECT_EQ(part("header_ver").cget_str("-foreground"), c.on_accent);
    EXPECT_EQ(part("about_btn").cget_str("-foreground"), c.on_accent_muted);
    // The selected chip is worked out from the packed row, so the highlight is checked against the
    // mode the panel really shows. With no row packed, "auto" is the chip expected in the accent
    // colour.
    const std::string mode = current_mode();
    for (const char* value : kModes) {
      SCOPED_TRACE(value);
      const bool selected = value == mode;
      const tk::Widget label = part("mode_" + std::string(value)).child("text");
      EXPECT_EQ(label.cget_str("-background"), selected ? c.accent : c.bg3);
      EXPECT_EQ(label.cget_str("-foreground"), selected ? c.on_accent : c.fg2);
    }
    EXPECT_EQ(part("compress_btn").cget_str("-background"), c.accent);
    EXPECT_EQ(part("compress_btn").child("text").cget_str("-foreground"), c.on_accent);
    // The button frame and its inner text label carry separate backgrounds; if the switch missed
    // one of them, a patch of the old theme would stay visible inside the button.
    for (const tk::Widget& b : {part("save_btn"), part("reset_btn"), part("zoom_btn")}) {
      SCOPED_TRACE(b.path());
      EXPECT_EQ(b.cget_str("-background"), c.bg3);
      EXPECT_EQ(b.child("text").cget_str("-background"), c.bg3);
      EXPECT_EQ(b.child("text").cget_str("-foreground"), c.fg);
    }
    EXPECT_EQ(part("zoom_btn").child("icon").cget_str("-foreground"), c.accent);
  }
  // A target-size compression whose size estimates take a while each, started and seen running.
  // The count of estimates made so far is shared with the worker.
  std::shared_ptr<std::atomic<int>> start_slow_run() {
    // The counter lives in a shared_ptr that the estimator holds too, so it stays valid for a
    // worker that is still counting after the calling test's frame has gone.
    auto calls = std::make_shared<std::atomic<int>>(0);
    // The estimator is installed before the click, so the worker meets the slow version from its
    // first estimate on.
    controller.compressor.set_size_estimator([calls](const Image& img, int q, Chroma sub) {
      ++*calls;
      std::this_thread::sleep_for(20ms);
      // Bytes divided by 1024 give KB, the unit of the target entry: 5120 bytes count as 5.0.
      return static_cast<double>(KAVROProcessor::encode_jpeg(img, q, sub).size()) / 1024.0;
    });
    choose_picture(make_jpeg("slow.jpg", 400, 300));
    select_mode("size");
    type_into(part("target_entry"), "5");
    click("compress_btn");
    // A fatal ASSERT needs a function that returns void, so this one uses EXPECT and the caller
    // goes on even when the wait times out.
    EXPECT_TRUE(pump_until([&] { return *calls > 0; }));
    return calls;
  }
};

}  // namespace

// Walks the plain success path once and checks at each stage both what the window shows and what
// the file dialogs were asked.
TEST_F(WorkflowTest, PickLoadCompressAutoAndSave) {
  const std::string src = make_jpeg("holiday photo.jpg", 640, 480);
  choose_picture(src);
  const auto open = dialogs().calls("tk_getOpenFile");
  // Fatal, because the lines below index open[0].
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(test::DialogStubs::option(open[0], "-title"), "Pilih Gambar");
  // This is a Tcl list of name and pattern pairs: "Semua Gambar" is braced for its space and a
  // group of several patterns is braced as one element, while the single *.png needs no braces.
  EXPECT_EQ(
      test::DialogStubs::option(open[0], "-filetypes"),
      "{{Semua Gambar} {*.jpg *.jpeg *.png *.bmp *.gif *.tiff *.webp}} {JPEG {*.jpg *.jpeg}} {PNG *.png}");
  EXPECT_EQ(status(), "Gambar dimuat");
  EXPECT_EQ(dot(), AppConfig::DARK.success);
  EXPECT_EQ(part("file_info").child("text").cget_str("-text"), "holiday photo.jpg");
  EXPECT_EQ(card(InfoKey::Dimension), "640\u00d7480");
  EXPECT_EQ(card(InfoKey::Original), controller.compressor.get_file_size(src));
  EXPECT_NE(part("preview_label").cget_str("-image"), "");

  ASSERT_TRUE(compress_and_wait());
  // The expected texts come from the controller's own comparison, so this part checks that the
  // window passes them on, not that the figures are right.
  const auto cmp = controller.get_comparison_info();
  ASSERT_TRUE(cmp);
  EXPECT_EQ(status(), "Selesai \u2022 " + cmp->change_label);
  EXPECT_EQ(card(InfoKey::Compressed), cmp->compressed_size_readable);
  EXPECT_FALSE(busy());
  EXPECT_NE(part("compressed_label").cget_str("-image"), "");

  const std::string out = (appdata() / "hasil.jpg").string();
  save_as(out);
  const auto save = dialogs().calls("tk_getSaveFile");
  ASSERT_EQ(save.size(), 1u);
  EXPECT_EQ(test::DialogStubs::option(save[0], "-title"), "Simpan Hasil");
  EXPECT_EQ(test::DialogStubs::option(save[0], "-defaultextension"), ".jpg");
  EXPECT_EQ(test::DialogStubs::option(save[0], "-filetypes"), "{JPEG *.jpg} {PNG *.png} {{Semua File} *.*}");
  const std::string initial = test::DialogStubs::option(save[0], "-initialfile");
  // Just the extension of the suggested name is fixed here; the rest of the name is left open.
  EXPECT_EQ(initial.substr(initial.size() - 4), ".jpg");
  const std::string bytes = read_file(out);
  ASSERT_GT(bytes.size(), 3u);
  // A JPEG starts with the marker FF D8, followed by the FF that opens the next marker.
  EXPECT_EQ(bytes.compare(0, 3, "\xFF\xD8\xFF"), 0);
  // The file on disk has exactly the size announced after the run, so the figure on the card
  // describes what was saved.
  EXPECT_EQ(static_cast<std::int64_t>(bytes.size()), cmp->compressed_size_bytes);
  const auto msgs = boxes();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(test::DialogStubs::option(msgs[0], "-title"), "Tersimpan");
  EXPECT_EQ(
      test::DialogStubs::option(msgs[0], "-message"),
      "File berhasil disimpan!\n\nLokasi: " + out + "\nUkuran: " + controller.compressor.get_file_size(out));
}

// Shows that the quality and subsampling controls reach the encoder, by comparing the saved file
// byte for byte with a direct encode of the same loaded image at the same settings.
TEST_F(WorkflowTest, QualityModeMatchesADirectEncode) {
  const std::string src = make_jpeg("q.jpg", 320, 240);
  choose_picture(src);
  select_mode("quality");
  test::set_widget_var(root(), "quality_scale", "-variable", 60);
  test::set_widget_var(root(), "subsampling_combo", "-textvariable", "4:4:4 (terbaik)");
  // The entry belongs to another mode and may be disabled, in which case the text typed next would
  // be dropped and the test would prove nothing.
  part("target_entry").configure("-state", "normal");
  type_into(part("target_entry"), "not a number");  // other modes' entries are not read
  ASSERT_TRUE(compress_and_wait());
  EXPECT_EQ(status().rfind("Selesai", 0), 0u);
  const std::string out = (appdata() / "q60.jpg").string();
  save_as(out);
  // Byte equality relies on the encoder giving the same output for the same pixels and settings.
  // The source is the controller's decoded image, not the file, so both encodes start from
  // identical pixels.
  const Bytes direct = controller.compressor.encode_image_bytes(controller.current_image(),
                                                                OutputFormat::Jpeg, 60, Chroma::Full444);
  const std::string written = read_file(out);
  EXPECT_EQ(written, std::string(direct.begin(), direct.end()));
  // 0x11 is one sample per pixel in both directions for the first component, as 4:4:4 has it;
  // 4:2:0 would normally show 0x22.
  EXPECT_EQ(luma_sampling(written), 0x11);
}

TEST_F(WorkflowTest, TargetAndDimensionModes) {
  const std::string src = make_jpeg("big.jpg", 1920, 1080);
  choose_picture(src);
  select_mode("size");
  // Spaces around the number are accepted, whereas a space inside it, as in "1 0", is refused.
  type_into(part("target_entry"), " 100 ");
  ASSERT_TRUE(compress_and_wait());
  const auto info = controller.compression_info();
  // Both optionals are checked before the next line dereferences them.
  ASSERT_TRUE(info && info->actual_size_kb);
  // The target may be missed only by a run that also had to shrink the picture; a result over 100
  // KB at full dimensions fails.
  EXPECT_TRUE(*info->actual_size_kb <= 100.0 || info->auto_resized_to.has_value());

  select_mode("dimension");
  type_into(part("dim_entry"), "640");
  ASSERT_TRUE(compress_and_wait());
  const std::string out = (appdata() / "small.jpg").string();
  save_as(out);
  VImage written = VImage::new_from_file(out.c_str());
  EXPECT_EQ(written.width(), 640);
  // The longer side goes from 1920 to 640, a factor of 1/3, and 1080 / 3 = 360 keeps the aspect
  // ratio.
  EXPECT_EQ(written.height(), 360);
}

TEST_F(WorkflowTest, PngOutputAndSavingByExtension) {
  choose_picture(make_jpeg("p.jpg", 200, 150));
  select_mode("quality");
  test::set_widget_var(root(), "output_format_combo", "-textvariable", "PNG");
  // Setting the variable changes the text but does not raise the event that ttk sends when a user
  // picks from the list, so it is generated by hand to run the window's handler.
  tcl("event", "generate", part("output_format_combo"), "<<ComboboxSelected>>");
  // Choosing PNG takes the panel out of the quality mode selected above and switches off the
  // subsampling choice.
  EXPECT_EQ(current_mode(), "auto");
  EXPECT_EQ(part("subsampling_combo").cget_str("-state"), "disabled");
  ASSERT_TRUE(compress_and_wait());
  const std::string png = (appdata() / "out.png").string();
  save_as(png);
  const auto save = dialogs().calls("tk_getSaveFile");
  // The group for the current output format comes first in the list; with JPEG output the order is
  // the other way round.
  EXPECT_EQ(test::DialogStubs::option(save[0], "-filetypes"),
            "{PNG *.png} {JPEG {*.jpg *.jpeg}} {{Semua File} *.*}");
  // A PNG file begins with the byte 0x89 and the letters PNG. The hex escape ends at the P, which
  // is not a hex digit.
  EXPECT_EQ(read_file(png).compare(0, 4, "\x89PNG"), 0);

  // A JPEG result saved under .png is written as PNG.
  test::set_widget_var(root(), "output_format_combo", "-textvariable", "JPEG");
  tcl("event", "generate", part("output_format_combo"), "<<ComboboxSelected>>");
  ASSERT_TRUE(compress_and_wait());
  const std::string png2 = (appdata() / "from-jpeg.png").string();
  save_as(png2);
  EXPECT_EQ(read_file(png2).compare(0, 4, "\x89PNG"), 0);
}

TEST_F(WorkflowTest, RefusalsStartNothing) {
  choose_picture(make_jpeg("r.jpg", 64, 48));
  struct Case {
    std::string mode, text, message;
  };
  // The entries accept plain digits and nothing else, so "-5" and "12.5" get the not-a-number
  // message rather than the one about zero. "000" does parse, to 0, and gets the second message.
  // The dimension entry follows the same two steps with its own texts.
  const std::vector<Case> cases{
      {"size", "", "Target harus berupa angka (KB)"},
      {"size", "-5", "Target harus berupa angka (KB)"},
      {"size", "12.5", "Target harus berupa angka (KB)"},
      {"size", "1 0", "Target harus berupa angka (KB)"},
      {"size", "100KB", "Target harus berupa angka (KB)"},
      {"size", "0", "Target harus > 0 KB"},
      {"size", "000", "Target harus > 0 KB"},
      {"size", "\xd9\xa3", "Target harus berupa angka (KB)"},
      {"dimension", "abc", "Dimensi harus berupa angka"},
      {"dimension", "", "Dimensi harus berupa angka"},
      {"dimension", "0", "Dimensi harus > 0"},
  };
  for (const auto& c : cases) {
    // Clears the boxes of the case before, so the count below belongs to this case alone.
    dialogs().reset();
    select_mode(c.mode);
    type_into(c.mode == "size" ? part("target_entry") : part("dim_entry"), c.text);
    click("compress_btn");
    const auto msgs = boxes();
    ASSERT_EQ(msgs.size(), 1u) << c.text;
    EXPECT_EQ(test::DialogStubs::option(msgs[0], "-title"), "Error");
    EXPECT_EQ(test::DialogStubs::option(msgs[0], "-message"), c.message) << c.mode << " '" << c.text << "'";
    EXPECT_FALSE(busy());
    // A started run would have replaced this text with "Mengkompres..." during the click, so the
    // unchanged status shows that nothing was started.
    EXPECT_EQ(status(), "Gambar dimuat");
  }
  // Leading zeros and a huge number are fine (the huge one saturates and is clamped).
  select_mode("size");
  // The value is far beyond 64 bits, so a plain conversion would overflow. The status is checked
  // after the wait because compress_and_wait also returns true for a failed run.
  type_into(part("target_entry"), "99999999999999999999999");
  ASSERT_TRUE(compress_and_wait());
  EXPECT_EQ(status().rfind("Selesai", 0), 0u);
}

// The missing image is not caught at the click, as bad entries are: the run starts, shows itself
// as busy and then fails through the same path as other failed runs.
TEST_F(WorkflowTest, CompressWithoutAnImageFailsVisibly) {
  click("compress_btn");
  // Read straight after the click without pumping, so the busy state is still on screen; the
  // failure can arrive only once pump_until handles events.
  EXPECT_TRUE(busy());
  EXPECT_EQ(status(), "Mengkompres...");
  EXPECT_EQ(dot(), AppConfig::DARK.warning);
  ASSERT_TRUE(pump_until([&] { return status() == "Gagal kompres"; }));
  EXPECT_FALSE(busy());
  EXPECT_EQ(dot(), AppConfig::DARK.danger);
  const auto msgs = boxes();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(test::DialogStubs::option(msgs[0], "-message"), "Belum ada gambar yang dimuat!");
}

TEST_F(WorkflowTest, ResetOrLoadDuringABlockedRunLeavesNoGhost) {
  // The flags are shared with the worker, not on this frame: a superseded worker is only joined
  // in TearDown, after this body's frame is gone. Whatever way the body ends (an ASSERT too),
  // the guard lets a blocked worker go, so that join never waits for ever.
  auto release = std::make_shared<std::atomic<bool>>(false);
  // Counts entries into the estimator, which lets the test wait until the worker is really blocked
  // inside it before it resets or loads.
  auto entered = std::make_shared<std::atomic<int>>(0);
  struct ReleaseOnExit {
    std::shared_ptr<std::atomic<bool>> flag;
    ~ReleaseOnExit() { *flag = true; }
  } const guard{release};
  controller.compressor.set_size_estimator([release, entered](const Image& img, int q, Chroma sub) {
    // Counted before the wait loop; the other way round, the test would wait for an entry that
    // cannot be seen until it releases the worker itself.
    ++*entered;
    while (!*release) std::this_thread::sleep_for(2ms);
    return static_cast<double>(KAVROProcessor::encode_jpeg(img, q, sub).size()) / 1024.0;
  });
  choose_picture(make_jpeg("a.jpg", 200, 150));
  select_mode("size");
  type_into(part("target_entry"), "5");
  click("compress_btn");
  ASSERT_TRUE(pump_until([&] { return *entered > 0; }));
  click("reset_btn");
  // The worker is still blocked here, so the reset has to clear the window without waiting for it.
  expect_empty_display();
  *release = true;
  // Gives the released worker time to finish and hand over its result. The second look at the
  // display then shows that a result arriving after the reset is dropped.
  pump_for(500ms);
  expect_empty_display();
  // The save must find nothing to write either: an empty display with the old result still held by
  // the controller would pass the checks above and fail here.
  save_as((appdata() / "ghost.jpg").string());
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(test::DialogStubs::option(boxes()[0], "-message"), "Belum ada gambar yang dikompres!");
  EXPECT_FALSE(fs::exists(appdata() / "ghost.jpg"));

  // A load of image B while A's run is blocked: A's result never shows beside B.
  *release = false;
  *entered = 0;
  choose_picture(make_jpeg("a2.jpg", 200, 150));
  click("compress_btn");
  ASSERT_TRUE(pump_until([&] { return *entered > 0; }));
  choose_picture(make_jpeg("b.jpg", 120, 90));
  // Loading B takes the progress display down at once, although A's worker has not returned yet.
  EXPECT_FALSE(busy());
  *release = true;
  pump_for(500ms);
  EXPECT_EQ(status(), "Gambar dimuat");
  // A's result must be missing from the controller too, or the next save would write A's picture
  // while B is shown.
  EXPECT_FALSE(controller.compressed_image());
}

TEST_F(WorkflowTest, AGrowthRunAndTheResetAfterIt) {
  // A heavily compressed file encoded again at quality 100 with 4:4:4 grows.
  const std::string src = make_jpeg("tiny.jpg", 200, 150, 10);
  choose_picture(src);
  select_mode("quality");
  test::set_widget_var(root(), "quality_scale", "-variable", 100);
  test::set_widget_var(root(), "subsampling_combo", "-textvariable", "4:4:4 (terbaik)");
  ASSERT_TRUE(compress_and_wait());
  const auto cmp = controller.get_comparison_info();
  ASSERT_TRUE(cmp && cmp->is_larger);
  // The growth, worked out from the two byte counts.
  const auto loaded = static_cast<double>(fs::file_size(src));
  char growth[32];
  // From 2000 bytes to 5000 bytes it is (5000 - 2000) * 100 / 2000, printed as "150.0%".
  std::snprintf(growth, sizeof growth, "%.1f%%",
                (static_cast<double>(cmp->compressed_size_bytes) - loaded) * 100.0 / loaded);
  EXPECT_EQ(status(), std::string("Selesai \u2022 Membesar ") + growth);
  // A run that enlarged the file still counts as finished, so the dot has the success colour; the
  // growth is flagged in red on the savings card instead.
  EXPECT_EQ(dot(), "#10b981");
  EXPECT_EQ(test::info_card(root(), InfoKey::Savings).title_label.cget_str("-text"), "Pembesaran");
  EXPECT_EQ(card(InfoKey::Savings), std::string("Membesar ") + growth);
  EXPECT_EQ(test::info_card(root(), InfoKey::Savings).value_label.cget_str("-foreground"), "#ef4444");
  EXPECT_NE(card(InfoKey::Compressed), "-");
  EXPECT_NE(part("preview_label").cget_str("-image"), "");
  EXPECT_NE(part("compressed_label").cget_str("-image"), "");

  click("reset_btn");
  expect_empty_display();
  EXPECT_FALSE(controller.current_image());
}

TEST_F(WorkflowTest, RunsEndWithTheirDotColourInTheActiveTheme) {
  struct Case {
    bool light;
    bool loaded;
    std::string status_prefix, dot;
  };
  // The theme alternates from case to case, so the switch is exercised between runs as well as
  // before the first light one.
  const std::vector<Case> cases{{false, true, "Selesai \u2022 Hemat ", "#10b981"},
                                {true, true, "Selesai \u2022 Hemat ", "#059669"},
                                {false, false, "Gagal kompres", "#ef4444"},
                                {true, false, "Gagal kompres", "#dc2626"}};
  const std::string src = make_jpeg("dots.jpg", 160, 120, 98);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status_prefix + (c.light ? " light" : " dark"));
    // The button toggles, so it is clicked only when the shown theme differs from the one the case
    // wants.
    if ((theme_name() == "light") != c.light) click("theme_btn");
    if (c.loaded) {
      choose_picture(src);
    } else {
      // Unloads the picture of the earlier cases, which makes the run fail for want of an image.
      click("reset_btn");
    }
    dialogs().reset();
    click("compress_btn");
    EXPECT_EQ(status(), "Mengkompres...");
    EXPECT_EQ(dot(), c.light ? "#d97706" : "#f59e0b");
    // Waits for the busy text to go rather than for a given ending, so an unexpected ending fails
    // the check below with its text instead of running into the timeout.
    ASSERT_TRUE(pump_until([&] { return status() != "Mengkompres..."; }, 60s));
    EXPECT_EQ(status().rfind(c.status_prefix, 0), 0u) << status();
    EXPECT_EQ(dot(), c.dot);
    EXPECT_FALSE(busy());
    EXPECT_EQ(boxes().size(), c.loaded ? 0u : 1u);
  }
}

TEST_F(WorkflowTest, LoadErrorsShowTheirDialogAndKeepTheDisplay) {
  const std::string good = make_jpeg("good.jpg", 120, 90);
  choose_picture(good);
  // The name of the Tk image serves as identity: if it is unchanged after a failed load, the
  // preview was not replaced.
  const std::string shown = part("preview_label").cget_str("-image");
  const std::string original = card(InfoKey::Original);
  // The temporary stream closes at the end of this statement, so the content is on disk before the
  // file is chosen.
  std::ofstream(appdata() / "broken.png", std::ios::binary) << "not a png at all";
  fs::create_directory(appdata() / "folder.jpg");
  // A FIFO named like a picture: refused at once, never waited on (the guard releases a blocked
  // open after 20 s, so a regression fails instead of freezing the test).
  ASSERT_TRUE(test::make_fifo(appdata() / "x.jpg"));
  const test::FifoGuard guard(appdata() / "x.jpg", 20s);
  const auto started = std::chrono::steady_clock::now();
  struct Case {
    std::string path;
    std::string message_prefix;
  };
  // A missing file is reported with its full path. The other three exist but cannot be read as
  // pictures, and only the start of their message is fixed, as the rest carries the reason.
  const std::vector<Case> cases{
      {(appdata() / "missing.jpg").string(), "File tidak ditemukan: " + (appdata() / "missing.jpg").string()},
      {(appdata() / "broken.png").string(), "Gagal membuka gambar: "},
      {(appdata() / "folder.jpg").string(), "Gagal membuka gambar: "},
      {(appdata() / "x.jpg").string(), "Gagal membuka gambar: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    dialogs().reset();
    choose_picture(c.path);
    const auto msgs = boxes();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(test::DialogStubs::option(msgs[0], "-title"), "Error");
    EXPECT_EQ(test::DialogStubs::option(msgs[0], "-icon"), "error");
    EXPECT_EQ(test::DialogStubs::option(msgs[0], "-message").rfind(c.message_prefix, 0), 0u)
        << test::DialogStubs::option(msgs[0], "-message");
    // The image loaded before stays, with everything the window shows of it.
    EXPECT_EQ(controller.image_path(), good);
    EXPECT_EQ(part("file_info").child("text").cget_str("-text"), "good.jpg");
    EXPECT_EQ(part("preview_label").cget_str("-image"), shown);
    EXPECT_EQ(card(InfoKey::Original), original);
    EXPECT_EQ(status(), "Gambar dimuat");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);  // generous: only a hang fails
  // The guard steps in only when something is stuck opening the FIFO, so a released guard gives
  // away a blocked open even if the load then ended in the right message.
  EXPECT_FALSE(guard.released()) << "opening the FIFO waited for a writer";
  // A cancelled open dialog changes nothing and shows nothing.
  dialogs().reset();
  // Tk's file dialogs return an empty string when cancelled.
  choose_picture("");
  EXPECT_TRUE(boxes().empty());
  EXPECT_EQ(controller.image_path(), good);
}

TEST_F(WorkflowTest, CancelledAndFailedSaves) {
  choose_picture(make_jpeg("s.jpg", 120, 90));
  ASSERT_TRUE(compress_and_wait());
  const std::string before = status();
  // Cancelled: no file, no message, nothing else changes.
  save_as("");
  EXPECT_EQ(dialogs().calls("tk_getSaveFile").size(), 1u);
  EXPECT_TRUE(boxes().empty());
  EXPECT_EQ(status(), before);
  std::size_t entries = 0;
  // Counted before the folder below is made, which is where the + 1 in the final comparison comes
  // from.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(appdata())) ++entries;

  // A folder that does not exist, an unknown extension, a folder in the way: "Gagal menyimpan: ".
  fs::create_directory(appdata() / "taken.jpg");
  // The folder blocks the third path because a file cannot be written under the name of an
  // existing directory.
  for (const fs::path& bad :
       {appdata() / "no" / "such" / "x.jpg", appdata() / "x.unknown", appdata() / "taken.jpg"}) {
    SCOPED_TRACE(bad.string());
    dialogs().reset();
    save_as(bad.string());
    const auto msgs = boxes();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(test::DialogStubs::option(msgs[0], "-title"), "Error");
    EXPECT_EQ(test::DialogStubs::option(msgs[0], "-message").rfind("Gagal menyimpan: ", 0), 0u)
        << test::DialogStubs::option(msgs[0], "-message");
    EXPECT_EQ(status(), before);
  }
  // A failed save must not create the missing parent folders on its way.
  EXPECT_FALSE(fs::exists(appdata() / "no"));
  EXPECT_FALSE(fs::exists(appdata() / "x.unknown"));
  EXPECT_TRUE(fs::is_directory(appdata() / "taken.jpg"));
  std::size_t after = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(appdata())) ++after;
  // Counting entries also catches leftovers under unexpected names, such as a partly written
  // temporary file.
  EXPECT_EQ(after, entries + 1);  // only the folder made above
}

TEST_F(WorkflowTest, ClosingStopsAndJoinsARunningCompression) {
  const auto calls = start_slow_run();
  // Confirms that there is a live worker for the close to deal with; otherwise the zero below
  // would prove nothing.
  EXPECT_EQ(runner->workers(), 1u);
  request_close();
  // Checked without pumping: by the time request_close returns, the window is gone, the runner is
  // closed and the worker is joined.
  EXPECT_FALSE(app().has_main_window());
  EXPECT_TRUE(runner->closed());
  EXPECT_EQ(runner->workers(), 0u);
  // No worker is left to go on estimating.
  const int seen = *calls;
  // An estimate sleeps for 20 ms, so a surviving worker would have time for several in 200 ms and
  // the counter would move.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(*calls, seen);
}

TEST_F(WorkflowTest, DestroyingTheWindowJoinsARunningCompression) {
  const auto calls = start_slow_run();
  // Destroys the window object directly instead of asking it to close, so its destruction alone
  // has to stop and join the worker.
  ui.reset();
  const int seen = *calls;
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(*calls, seen);
  // Whatever the worker posted before it stopped is dropped: nothing reaches the gone window.
  pump_for(100ms);
  EXPECT_EQ(*calls, seen);
}

// Each compression's worker thread is joined when the next job starts: however many compressions
// run one after another, the runner holds no thread but the last one's.
TEST_F(WorkflowTest, CompressionAfterCompressionLeavesOnlyTheLastOnesThread) {
  choose_picture(make_jpeg("one.jpg", 120, 90));
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(compress_and_wait());
    // The result is shown before its worker has ended; the next click comes after that.
    ASSERT_TRUE(pump_until([&] { return runner->workers() == 0; }));
    EXPECT_EQ(runner->threads(), 1u);
  }
  EXPECT_FALSE(runner->closed());
}

TEST_F(WorkflowTest, TheLatestOfTwoRunsWins) {
  choose_picture(make_jpeg("two.jpg", 400, 300));
  select_mode("quality");
  test::set_widget_var(root(), "quality_scale", "-variable", 20);
  // Starts the run at quality 20 and does not wait for it; the click inside compress_and_wait then
  // supersedes it with the run at 70.
  click("compress_btn");
  test::set_widget_var(root(), "quality_scale", "-variable", 70);
  ASSERT_TRUE(compress_and_wait());
  // Leaves time for a late result of the first run, which would put 20 in place of 70 if it were
  // accepted.
  pump_for(300ms);
  EXPECT_EQ(controller.compression_info()->optimal_quality, 70);
}

TEST_F(WorkflowTest, Drops) {
  const std::string a = make_jpeg("with space.JPG", 50, 40);
  const std::string b = make_jpeg("second.jpg", 60, 40);
  std::ofstream((appdata() / "notes.txt").string()) << "x";
  fs::create_directory(appdata() / "folder.png");
  const std::string dir = appdata().string();
  struct Case {
    std::string data;
    std::string loaded;  // file name shown afterwards, "" for nothing loaded
  };
  // The data is a Tcl list, so a path with a space is braced. The first usable picture in list
  // order is loaded and other entries are passed over; the upper-case extension counts as well.
  // The last four hold nothing usable: a folder named like a picture, two paths with no file
  // behind them and a malformed list.
  const std::vector<Case> cases{
      {"{" + a + "}", "with space.JPG"},
      {dir + "/notes.txt {" + a + "} " + b, "with space.JPG"},
      {dir + "/notes.txt " + b + " {" + a + "}", "second.jpg"},
      {dir + "/folder.png", ""},
      {dir + "/missing.png", ""},
      {dir + "/x.tif", ""},
      {"{unbalanced", ""},
  };
  if (!app().dnd_available()) GTEST_SKIP() << "tkdnd is not installed";
  const tk::Widget target = part("preview_label");
  for (const auto& c : cases) {
    // Starts each case empty, so a drop that loads nothing cannot pass or fail on the picture of
    // the case before.
    click("reset_btn");
    // The handler returns the action to tkdnd, and does so even when nothing in the drop could be
    // loaded.
    EXPECT_EQ(drop(target, c.data, "copy"), "copy");
    EXPECT_EQ(part("file_info").child("text").cget_str("-text"),
              c.loaded.empty() ? "Belum ada file" : c.loaded)
        << c.data;
  }
  // Unusable drops are ignored silently, unlike a bad file picked in the open dialog, which raises
  // an error box.
  EXPECT_TRUE(boxes().empty());
}

TEST_F(WorkflowTest, ThemeSwitchRecoloursInPlace) {
  // Colour options of every widget the walk may touch, before the switch.
  std::map<std::string, std::map<std::string, std::string>> before;
  // A std::function, because the lambda calls itself for the children and needs a named type to do
  // so.
  std::function<void(const std::string&)> record = [&](const std::string& w) {
    const std::string cls = tcl("winfo", "class", w);
    if (cls == "ComboboxPopdown" || w.find(".__tk") != std::string::npos) return;  // Tk's own windows
    // ttk class names start with T and take their colours from styles, so such widgets are not
    // recorded. The test on the first letter also leaves out classes such as Toplevel and Text,
    // but their children are still walked below.
    if (!cls.empty() && cls[0] != 'T') {
      for (const auto& opt : ThemeSwitch::_COLOR_OPTIONS) {
        try {
          // A widget without this option makes cget throw. The right side of an assignment is
          // evaluated first since C++17, so the throw leaves no empty entry in the map to be
          // compared later.
          before[w][opt] = tcl(w, "cget", "-" + opt);
        } catch (const std::exception&) {
        }
      }
    }
    for (const auto& child : app().call("winfo", "children", w).to_strings()) record(child);
  };
  record(".");
  // Widgets the switch gives explicit colours afterwards.
  std::set<std::string> explicit_paths{part("content_canvas").path(), part("content_scrollbar").path(),
                                       part("header_title").path(),   part("header_desc").path(),
                                       part("header_ver").path(),     part("about_btn").path(),
                                       part("theme_btn").path()};
  // Adds a widget and its direct children, which takes in the inner text and icon labels of the
  // chips and buttons.
  auto add_tree = [&](const std::string& top) {
    explicit_paths.insert(top);
    for (const auto& c : app().call("winfo", "children", top).to_strings()) explicit_paths.insert(c);
  };
  for (const char* value : kModes) add_tree(part("mode_" + std::string(value)).path());
  for (const tk::Widget& b : {part("compress_btn"), part("save_btn"), part("reset_btn"), part("zoom_btn")})
    add_tree(b.path());

  // The dark to light map, written out from the two palettes: old colour -> new colour of its role.
  const ColorMap cmap{{"#0a0a0f", "#f5f5fa"}, {"#14141e", "#ffffff"}, {"#1e1e2e", "#f0f0f5"},
                      {"#2a2a3e", "#d1d1d9"}, {"#ffffff", "#1a1a2e"}, {"#a8a8b8", "#4a4a5e"},
                      {"#a21caf", "#86198f"}, {"#86198f", "#701a75"}, {"#10b981", "#059669"},
                      {"#f59e0b", "#d97706"}, {"#ef4444", "#dc2626"}, {"#6b0f74", "#520f57"}};
  // "#86198f" is both the new colour of one role and the old colour of another, so a widget must
  // be mapped once from its old value. A second pass would carry "#a21caf" on past "#86198f" to
  // "#701a75".
  EXPECT_EQ(ThemeSwitch::colour_map(AppConfig::DARK, AppConfig::LIGHT), cmap);
  // Light to dark: "#ffffff" is bg2 (and on_accent, which keeps its colour), so it maps to bg2.
  EXPECT_EQ(ThemeSwitch::colour_map(AppConfig::LIGHT, AppConfig::DARK), (ColorMap{{"#f5f5fa", "#0a0a0f"},
                                                                                  {"#ffffff", "#14141e"},
                                                                                  {"#f0f0f5", "#1e1e2e"},
                                                                                  {"#e8e8ee", "#2a2a3e"},
                                                                                  {"#1a1a2e", "#ffffff"},
                                                                                  {"#4a4a5e", "#a8a8b8"},
                                                                                  {"#86198f", "#a21caf"},
                                                                                  {"#701a75", "#86198f"},
                                                                                  {"#059669", "#10b981"},
                                                                                  {"#d97706", "#f59e0b"},
                                                                                  {"#dc2626", "#ef4444"},
                                                                                  {"#d1d1d9", "#2a2a3e"},
                                                                                  {"#520f57", "#6b0f74"}}));
  expect_explicit_colours(kDarkLook);
  // Stand-in for Tk's reusable file dialog: the switch leaves Tk's own windows alone.
  tk::Widget dialog = tk::root(app()).create_named("toplevel", "__tk_filedialog", "-background", "#0a0a0f");
  // Keeps a dark palette colour that the map would change, so it shows whether the walk stops at
  // Tk's own window and does not go into its children.
  tk::Widget inside = dialog.create("frame", "-background", "#0a0a0f");
  EXPECT_EQ(part("theme_btn").cget_str("-text"), glyph("moon"));
  click("theme_btn");
  EXPECT_EQ(inside.cget_str("-background"), "#0a0a0f");
  EXPECT_EQ(part("theme_btn").cget_str("-text"), glyph("sun"));
  EXPECT_EQ(theme_name(), "light");
  EXPECT_EQ(tcl(".", "cget", "-background"), "#f5f5fa");
  int checked = 0;
  for (const auto& [w, opts] : before) {
    if (explicit_paths.count(w)) continue;
    for (const auto& [opt, old_value] : opts) {
      // The lookup uses lower case, as the map's keys are written, while a colour without an entry
      // is expected back in its original spelling. A recorded "#14141e" is expected as "#ffffff";
      // "#6c6c8a" stays as it is.
      std::string low = old_value;
      for (char& ch : low) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      std::string expected = old_value;
      for (const auto& [from, to] : cmap)
        if (from == low) expected = to;
      EXPECT_EQ(tcl(w, "cget", "-" + opt), expected) << w << " -" << opt;
      ++checked;
    }
  }
  // Keeps the loop from passing emptily if the walk recorded next to nothing.
  EXPECT_GT(checked, 100);
  expect_explicit_colours(kLightLook);
  // The choice is written to the settings file by the click itself, not at closing.
  EXPECT_EQ(nlohmann::json::parse(read_file(appdata() / "KAVROPro" / "settings.json"))["theme"], "light");
  // ttk widgets have no colour options of their own to compare, so their style is asked instead.
  EXPECT_EQ(app().call("ttk::style", "lookup", "TCombobox", "-fieldbackground").str(), "#f5f5fa");
  EXPECT_EQ(app().call("ttk::style", "lookup", "TProgressbar", "-background").str(), "#86198f");
  // Tk makes the drop-down list on demand and this call returns its path, creating it if needed.
  // The list at .f.l is a classic listbox, which the ttk style does not colour, so it needs
  // colours of its own.
  const std::string popdown = app().call("ttk::combobox::PopdownWindow", part("output_format_combo")).str();
  EXPECT_EQ(tcl(popdown + ".f.l", "cget", "-background"), "#ffffff");
  EXPECT_EQ(tcl(popdown + ".f.l", "cget", "-selectbackground"), "#86198f");

  click("theme_btn");
  EXPECT_EQ(theme_name(), "dark");
  EXPECT_EQ(tcl(".", "cget", "-background"), "#0a0a0f");
  EXPECT_EQ(nlohmann::json::parse(read_file(appdata() / "KAVROPro" / "settings.json"))["theme"], "dark");
  // The way back is checked as well, because light "#ffffff" stands for other roles than dark
  // "#ffffff" and a wrong mapping could show up in this direction alone.
  expect_explicit_colours(kDarkLook);
}

// Recolouring is best effort for each widget, and silent: a widget that cannot list its options
// counts as having none, one whose foreground cannot be read still has its other colours mapped,
// one that refuses the change keeps its colours. The walk goes on under each of them and beside
// them, the switch runs to its end and the new theme is saved; nothing reaches standard error.
TEST_F(WorkflowTest, WidgetsThatFailTheWalkKeepWhatFailedAndTheSwitchGoesOn) {
  struct Row {
    const char* name;
    const char* fails_when;  // a Tcl condition on the widget command's $args
    // After the switch to the light theme: its background, highlight background and foreground.
    std::vector<std::string> after;
  };
  // Built in the dark palette's bg, bg3 and fg: "#0a0a0f", "#1e1e2e", "#ffffff".
  const Row rows[] = {
      {"cannot list its options",
       R"({[lindex $args 0] eq "configure" && [llength $args] == 1})",
       {"#0a0a0f", "#1e1e2e", "#ffffff"}},
      {"cannot read its foreground",
       R"({[lindex $args 0] eq "cget" && [lindex $args 1] eq "-foreground"})",
       {"#f5f5fa", "#f0f0f5", "#ffffff"}},
      {"refuses the change",
       R"({[lindex $args 0] eq "configure" && [llength $args] > 2})",
       {"#0a0a0f", "#1e1e2e", "#ffffff"}},
  };
  // Read through `configure -option` (its fifth element is the value), which none of the
  // procedures below refuses.
  const auto colours = [](const tk::Widget& w) {
    std::vector<std::string> out;
    for (const char* option : {"-background", "-highlightbackground", "-foreground"})
      out.push_back(w.call("configure", option).to_strings().at(4));
    return out;
  };
  // Each failing widget's command is renamed and a procedure in its place fails as the row says and
  // hands every other call on; the widgets get their own commands back however the body ends.
  struct Restore {
    tk::Interp& interp;
    std::vector<std::pair<std::string, std::string>> renamed;  // {widget, its real command}
    ~Restore() {
      for (const auto& [path, real] : renamed) {
        try {
          interp.call("rename", path, "");
          interp.call("rename", real, path);
        } catch (const std::exception&) {
        }
      }
    }
  } restore{app(), {}};
  struct Built {
    tk::Widget failing, inside;
  };
  std::vector<Built> built;
  // In the window's tree: a frame in a colour of no role, holding the failing labels, each with a
  // label inside, and after them a label beside.
  const tk::Widget holder = root().create("frame", "-background", "#000001");
  for (const Row& row : rows) {
    const tk::Widget failing = holder.create("label", "-background", "#0a0a0f", "-highlightbackground",
                                             "#1e1e2e", "-foreground", "#ffffff");
    const tk::Widget inside = failing.create("label", "-background", "#1e1e2e", "-foreground", "#ffffff");
    const std::string real = "::workflow_real" + std::to_string(built.size());
    tcl("rename", failing, real);
    restore.renamed.emplace_back(failing.path(), real);
    tcl("proc", failing, "args",
        std::string("if ") + row.fails_when + " {return -code error \"refused: $args\"}\n" +
            "return [uplevel 1 [list " + real + " {*}$args]]");
    built.push_back({failing, inside});
  }
  const tk::Widget beside = holder.create("label", "-background", "#1e1e2e", "-foreground", "#ffffff");
  // The procedures fail as the rows say.
  EXPECT_THROW(tcl(built[0].failing, "configure"), tk::TclError);
  EXPECT_THROW(tcl(built[1].failing, "cget", "-foreground"), tk::TclError);
  EXPECT_EQ(tcl(built[1].failing, "cget", "-background"), "#0a0a0f");
  EXPECT_THROW(tcl(built[2].failing, "configure", "-background", "#000002"), tk::TclError);

  ::testing::internal::CaptureStderr();
  EXPECT_NO_THROW(click("theme_btn"));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "");
  EXPECT_EQ(theme_name(), "light");
  for (std::size_t i = 0; i < built.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(colours(built[i].failing), rows[i].after);
    EXPECT_EQ(built[i].inside.cget_str("-background"), "#f0f0f5");
    EXPECT_EQ(built[i].inside.cget_str("-foreground"), "#1a1a2e");
  }
  EXPECT_EQ(holder.cget_str("-background"), "#000001");
  EXPECT_EQ(beside.cget_str("-background"), "#f0f0f5");
  EXPECT_EQ(beside.cget_str("-foreground"), "#1a1a2e");
  // The steps after the walk ran, and the new theme is in the settings file.
  expect_explicit_colours(kLightLook);
  EXPECT_EQ(nlohmann::json::parse(read_file(appdata() / "KAVROPro" / "settings.json"))["theme"], "light");
}

// A widget whose class or whose children cannot be had ends the switch there: the widgets the walk
// has not reached keep their colours, the theme control keeps its glyph and nothing is saved. The
// error leaves the click handler, and the toolkit's handler writes it to standard error.
class WalkQueryTest : public WorkflowTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(WalkQueryTest, AWidgetWhoseClassOrChildrenCannotBeHadEndsTheSwitch) {
  const std::string what = GetParam();
  const tk::Widget holder = root().create("frame", "-background", "#000001");
  const tk::Widget failing = holder.create("frame", "-background", "#0a0a0f");
  const tk::Widget inside = failing.create("label", "-background", "#1e1e2e");
  const tk::Widget beside = holder.create("label", "-background", "#1e1e2e");
  // Found now: finding a widget by its name walks the tree too.
  const tk::Widget theme_btn = part("theme_btn");
  // `winfo <what>` of the failing frame fails; every other call is handed on.
  tcl("set", "::workflow_fail", tk::list(what, failing.path()));
  app().eval_literal(
      "rename ::winfo ::workflow_real_winfo\n"
      "proc ::winfo {what args} {\n"
      "  if {[list $what {*}$args] eq $::workflow_fail} {error \"no $what here\"}\n"
      "  return [uplevel 1 [list ::workflow_real_winfo $what {*}$args]]\n"
      "}\n");
  struct Restore {
    tk::Interp& interp;
    ~Restore() {
      try {
        interp.eval_literal("rename ::winfo {}\nrename ::workflow_real_winfo ::winfo\n");
      } catch (const std::exception&) {
      }
    }
  } const restore{app()};
  const fs::path settings = appdata() / "KAVROPro" / "settings.json";
  const bool had_settings = fs::exists(settings);
  const std::string saved = had_settings ? read_file(settings) : std::string();

  ::testing::internal::CaptureStderr();
  EXPECT_NO_THROW(test::click(theme_btn));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("no " + what + " here"), std::string::npos) << err;
  // Its own options come before its children.
  EXPECT_EQ(failing.cget_str("-background"), what == "class" ? "#0a0a0f" : "#f5f5fa");
  EXPECT_EQ(inside.cget_str("-background"), "#1e1e2e");
  EXPECT_EQ(beside.cget_str("-background"), "#1e1e2e");
  EXPECT_EQ(theme_btn.cget_str("-text"), glyph("moon"));
  EXPECT_EQ(fs::exists(settings), had_settings);
  if (had_settings) {
    EXPECT_EQ(read_file(settings), saved);
  }
}

INSTANTIATE_TEST_SUITE_P(Queries, WalkQueryTest, ::testing::Values("class", "children"),
                         [](const ::testing::TestParamInfo<const char*>& p) { return std::string(p.param); });

TEST_F(WorkflowTest, ColourMapRules) {
  const ColorMap d2l = ThemeSwitch::colour_map(AppConfig::DARK, AppConfig::LIGHT);
  const ColorMap l2d = ThemeSwitch::colour_map(AppConfig::LIGHT, AppConfig::DARK);
  // Returns an empty string for a colour without an entry, which the last two checks below rely
  // on.
  auto lookup = [](const ColorMap& m, const std::string& k) {
    for (const auto& [a, b] : m)
      if (a == k) return b;
    return std::string();
  };
  // The sizes differ because dark uses "#2a2a3e" for both bg4 and border, which makes one key,
  // while light has "#e8e8ee" and "#d1d1d9" for them, which makes two.
  EXPECT_EQ(d2l.size(), 12u);
  EXPECT_EQ(l2d.size(), 13u);
  EXPECT_EQ(lookup(d2l, "#2a2a3e"), "#d1d1d9");  // bg4 and border share it; the later role wins
  // Dark "#ffffff" maps as fg and light "#ffffff" as bg2, so the two maps are not inverses of each
  // other.
  EXPECT_EQ(lookup(d2l, "#ffffff"), "#1a1a2e");
  EXPECT_EQ(lookup(l2d, "#ffffff"), "#14141e");
  EXPECT_EQ(lookup(d2l, "#a21caf"), "#86198f");
  EXPECT_EQ(lookup(d2l, "#86198f"), "#701a75");
  // This colour and the next are the same in both palettes, so they get no entry and widgets that
  // use them are left alone.
  EXPECT_EQ(lookup(d2l, "#6c6c8a"), "");
  EXPECT_EQ(lookup(d2l, "#f3d9f7"), "");
}
