// The window frame: start-up, construction, settings file, layout passes, wheel and closing.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "banner.h"
#include "controllers/kavro_compressor_controller.h"
#include "files.h"
#include "harness.h"
#include "temp_dir.h"
#include "ui_test_util.h"
#include "views/kavro_icons.h"
#include "views/kavro_responsive_ui.h"
#include "window_test.h"

using namespace kavro;
using kavro::test::read_file;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::size_t chars(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::vector<std::string> split_lines(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == '\n') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(cur);
  return out;
}

class ShellTest : public test::WindowTest {
 protected:
  KAVROResponsiveUI& build() { return open_window(); }
  void settle() {
    update();
    pump_for(300ms);
    update();
  }
  fs::path settings_file() const { return appdata() / "KAVROPro" / "settings.json"; }

  // The one job of `ids` of that type; "" when there is none or more than one.
  std::string only_job(const std::set<std::string>& ids, std::string_view type) const {
    std::string found;
    int n = 0;
    for (const std::string& id : ids)
      if (job_type(id) == type) found = id, ++n;
    return n == 1 ? found : "";
  }
  // Runs the pending job `id` now, as if its time had come, and takes it off the queue.
  void fire(const std::string& id) const {
    const std::string script = app().call("after", "info", id).to_list().at(0).str();
    tcl("after", "cancel", id);
    tcl("eval", script);
  }
  // A <Configure> of the content canvas reporting `width`, as the window system sends one.
  void canvas_configure(int width) const {
    const tk::Widget canvas = part("content_canvas");
    realize(canvas);
    tcl("event", "generate", canvas, "<Configure>", "-width", width);
  }
  // The content's width as the canvas gives it to the content frame (its one item).
  std::string content_width() const {
    const tk::Widget canvas = part("content_canvas");
    const std::vector<std::string> items = canvas.call("find", "all").to_strings();
    if (items.size() != 1) return "items: " + std::to_string(items.size());
    return canvas.call("itemcget", items.front(), "-width").str();
  }
  bool scrollbar_shown() const { return !part("content_scrollbar").manager().empty(); }
  int row_height() const { return std::stoi(part("preview_images").cget_str("-height")); }
  int content_height() const { return part("scroll_frame").winfo_int("reqheight"); }
  int canvas_height() const { return part("content_canvas").winfo_int("height"); }

  // Makes the content `content_h` pixels tall with the image row at its least height (190): a
  // frame of the test's own under the content takes up the rest, so the fit leaves the row be.
  // Runs the passes that follow.
  void set_content(int content_h) {
    if (filler.empty() || !filler.exists()) {
      filler = part("scroll_frame").create("frame", "-height", 1, "-background", "#0a0a0f");
      filler.pack();
      run_passes();
    }
    const auto fill_to = [&](int height) {
      const int others = content_height() - filler.winfo_int("reqheight") - row_height();
      const int filler_h = height - others - 190;
      ASSERT_GT(filler_h, 0) << "the content is that tall without the filler";
      filler.configure("-height", filler_h);
      run_passes();
    };
    // Filled to the canvas's height first, the row gives up its free height (the fit would leave
    // a shorter content some of it), and nothing is left to scroll.
    if (row_height() != 190) {
      ASSERT_NO_FATAL_FAILURE(fill_to(canvas_height()));
    }
    ASSERT_EQ(row_height(), 190);
    ASSERT_NO_FATAL_FAILURE(fill_to(content_h));
    ASSERT_EQ(row_height(), 190);
    ASSERT_EQ(content_height(), content_h);
  }

  std::string shown_mode() const { return test::shown_mode(root()); }

  tk::Widget filler;
};

}  // namespace

// The banner of version 1.0.0, character for character.
const std::string kBanner100 =
    "╔══════════════════════════════════╗\n"
    "║  KAVRO Pro v1.0.0                ║\n"
    "║  Kompresi Cerdas • Tanpa Hilang  ║\n"
    "║  Responsive • Dark/Light Mode    ║\n"
    "╚══════════════════════════════════╝";

TEST(Banner, TheExactTextForTheRunningVersion) {
  EXPECT_EQ(_banner("1.0.0"), kBanner100);
  EXPECT_EQ(_banner(AppConfig::VERSION), kBanner100);
}

TEST(Banner, FiveFramedLinesOfEqualWidth) {
  struct Case {
    std::string version;
    std::size_t width;
  };
  for (const Case& c : {Case{"1.0.0", 36}, Case{"", 36}, Case{"20.1.2-beta.build77", 0}}) {
    const auto lines = split_lines(_banner(c.version));
    ASSERT_EQ(lines.size(), 5u);
    const std::size_t w = chars(lines[0]);
    for (const auto& l : lines) EXPECT_EQ(chars(l), w) << l;
    if (c.width) EXPECT_EQ(w, c.width);
    else EXPECT_EQ(w, chars("KAVRO Pro v" + c.version) + 6);
    EXPECT_EQ(lines[1].rfind("\u2551  KAVRO Pro v" + c.version, 0), 0u);
  }
  EXPECT_EQ(
      split_lines(_banner("1.0.0"))[0], "\u2554" + [] {
        std::string s;
        for (int i = 0; i < 34; ++i) s += "\u2550";
        return s;
      }() + "\u2557");
}

TEST(Banner, TheProgramWritesItFirst) {
  const test::TempDir tmp;
  const fs::path& dir = tmp.path();
  const fs::path out = dir / "stdout.txt";
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setenv("APPDATA", dir.c_str(), 1);
    FILE* f = std::freopen(out.c_str(), "w", stdout);
    (void)f;
    ::execl(KAVRO_PRO_EXE, KAVRO_PRO_EXE, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const std::string expected = "\n" + kBanner100 + "\n\n";
  // Until the banner is there or the program has ended; a start on a busy machine may take long,
  // and the bound only guards against a program that hangs without writing it.
  std::string got;
  int status = 0;
  bool ended = false;
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (got.size() < expected.size() && !ended && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(20ms);
    ended = ::waitpid(pid, &status, WNOHANG) == pid;
    got = read_file(out);
  }
  if (!ended) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, &status, 0);
  }
  EXPECT_EQ(got, expected);
}

TEST_F(ShellTest, TitleSizeMinimumAndScaling) {
  build();
  settle();
  EXPECT_EQ(tcl("wm", "title", "."), "KAVRO Pro - Kompresi Cerdas \u2022 Tanpa Hilang Kualitas");
  EXPECT_EQ(tcl("winfo", "width", "."), "950");
  EXPECT_EQ(tcl("winfo", "height", "."), "680");
  EXPECT_EQ(tcl("wm", "minsize", "."), "700 640");
  const double px = app().call("winfo", "fpixels", ".", "1i").to_double();
  EXPECT_NEAR(app().call("tk", "scaling").to_double(), px / 72.0, 1e-6);
  EXPECT_EQ(tcl(".", "cget", "-background"), "#0a0a0f");
  // The minimum size holds.
  app().call("wm", "geometry", ".", "400x300");
  settle();
  EXPECT_GE(std::stoi(tcl("winfo", "width", ".")), 700);
  EXPECT_GE(std::stoi(tcl("winfo", "height", ".")), 640);
}

TEST_F(ShellTest, ThemeFromTheSettingsFile) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"{\"theme\": \"light\"}", "light"},
      {"{\"theme\": \"Light\"}", "dark"},
      {"{\"theme\": \"blue\"}", "dark"},
      {"{\"theme\": 1}", "dark"},
      {"{\"theme\": null}", "dark"},
      {"{\"theme\": [\"light\"]}", "dark"},
      {"{\"theme\": {}}", "dark"},
      {"[\"light\"]", "dark"},
      {"", "dark"},
      {"\xEF\xBB\xBF{\"theme\": \"light\"}", "dark"},
      {"{\"theme\": \"light\", \"extra\": 5}", "light"}};
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    write_settings(text);
    EXPECT_EQ(SettingsStore::load().theme == "light", expected == "light");
    // The window built from that file starts in that theme: the theme control shows the moon in
    // the dark one, the sun in the light one, and the panels wear that palette, the root its "bg".
    build();
    update();
    EXPECT_EQ(part("theme_btn").cget_str("-text"), glyph(expected == "dark" ? "moon" : "sun"));
    const Palette& palette = expected == "light" ? AppConfig::LIGHT : AppConfig::DARK;
    EXPECT_EQ(part("status_label").cget_str("-background"), palette.bg2);
    EXPECT_EQ(part("status_label").cget_str("-foreground"), palette.fg2);
    EXPECT_EQ(part("mode_auto").cget_str("-background"), palette.accent);
    EXPECT_EQ(part("mode_size").cget_str("-background"), palette.bg3);
    EXPECT_EQ(tcl(".", "cget", "-background"), expected == "light" ? "#f5f5fa" : "#0a0a0f");
    ui.reset();
    update();
  }
}

TEST_F(ShellTest, SettingsFileBytes) {
  EXPECT_FALSE(fs::exists(appdata() / "KAVROPro"));  // reading never creates the folder
  build();
  settle();
  EXPECT_FALSE(fs::exists(appdata() / "KAVROPro"));
  request_close();
  const std::string text = read_file(settings_file());
  EXPECT_EQ(text,
            "{\"theme\": \"dark\", \"output_format\": \"JPEG\", \"subsampling\": \"4:2:0 (kecil)\", "
            "\"mode\": \"auto\"}");
  EXPECT_EQ(text.size(), 90u);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 0);
  // Nothing but the settings file is left in the folder.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(appdata() / "KAVROPro")) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST_F(ShellTest, SettingsFileThroughALinkAndWithItsPermissions) {
  const SavedChoices choices{OutputFormat::Png, Chroma::Full444, CompressionMode::Size};
  const std::string expected =
      "{\"theme\": \"light\", \"output_format\": \"PNG\", \"subsampling\": \"4:4:4 (terbaik)\", "
      "\"mode\": \"size\"}";
  auto mode_of = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::mask; };
  const fs::path file = settings_file();

  // A private file stays private.
  write_settings("{}");
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  SettingsStore::save("light", choices);
  EXPECT_EQ(read_file(file), expected);
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(file)));
  EXPECT_EQ(mode_of(file), fs::perms::owner_read | fs::perms::owner_write);

  // A link to a file kept elsewhere: that file is written, the link stays.
  fs::remove(file);
  fs::create_directory(appdata() / "dotfiles");
  const fs::path real = appdata() / "dotfiles" / "kavro.json";
  std::ofstream(real) << "{}";
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_symlink(real, file);
  SettingsStore::save("light", choices);
  ASSERT_TRUE(fs::is_symlink(fs::symlink_status(file)));
  EXPECT_EQ(fs::read_symlink(file), real);
  EXPECT_EQ(read_file(real), expected);
  EXPECT_EQ(mode_of(real), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(SettingsStore::load().theme, "light");
  // Nothing but the link is left beside it, nothing but the file beside that.
  for (const fs::path& d : {appdata() / "KAVROPro", appdata() / "dotfiles"}) {
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(d)) ++entries;
    EXPECT_EQ(entries, 1u) << d;
  }
}

// The one free text of the file, the theme's name, goes in escaped to ASCII and reads back whole.
TEST_F(ShellTest, SettingsFileEscapesToAscii) {
  SettingsStore::save("D\u00c4RK \"x\"", SavedChoices{});
  const std::string text = read_file(settings_file());
  ASSERT_FALSE(text.empty());
  for (unsigned char c : text) EXPECT_LT(c, 0x80);
  EXPECT_NE(text.find("D\\u00c4RK \\\"x\\\""), std::string::npos) << text;
  EXPECT_EQ(nlohmann::json::parse(text)["theme"], "D\u00c4RK \"x\"");
  // Not a theme of the program: read back as absent.
  EXPECT_FALSE(SettingsStore::load().theme);
}

TEST_F(ShellTest, SettingsStoreKeepsOnlyAcceptedValues) {
  struct Case {
    std::string json;
    std::optional<std::string> theme;
    std::optional<OutputFormat> format;
    std::optional<Chroma> chroma;
    std::optional<CompressionMode> mode;
  };
  const std::vector<Case> cases{
      {R"j({"theme": "light", "output_format": "PNG", "subsampling": "4:4:4 (terbaik)", "mode": "dimension"})j",
       "light", OutputFormat::Png, Chroma::Full444, CompressionMode::Dimension},
      {R"j({"theme": "dark", "output_format": "JPEG", "subsampling": "4:2:0 (kecil)", "mode": "size"})j",
       "dark", OutputFormat::Jpeg, Chroma::Subsampled420, CompressionMode::Size},
      {R"j({"theme": "Light", "output_format": "png", "subsampling": "4:4:4", "mode": "Size"})j",
       {},
       {},
       {},
       {}},
      {R"j({"theme": 1, "output_format": null, "subsampling": ["4:2:0 (kecil)"], "mode": {}})j",
       {},
       {},
       {},
       {}},
      {R"j({"mode": "quality"})j", {}, {}, {}, CompressionMode::Quality},
      {R"j(["light"])j", {}, {}, {}, {}},
      {"not json", {}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    write_settings(c.json);
    const SavedSettings got = SettingsStore::load();
    EXPECT_EQ(got.theme, c.theme);
    EXPECT_EQ(got.output_format, c.format);
    EXPECT_EQ(got.chroma, c.chroma);
    EXPECT_EQ(got.mode, c.mode);
  }
  // Typed values are written as the file's texts, and read back as the same values.
  const SavedChoices choices{OutputFormat::Png, Chroma::Full444, CompressionMode::Dimension};
  SettingsStore::save("light", choices);
  EXPECT_EQ(read_file(settings_file()),
            "{\"theme\": \"light\", \"output_format\": \"PNG\", \"subsampling\": \"4:4:4 (terbaik)\", "
            "\"mode\": \"dimension\"}");
  const SavedSettings back = SettingsStore::load();
  EXPECT_EQ(back.theme, "light");
  EXPECT_EQ(back.output_format, OutputFormat::Png);
  EXPECT_EQ(back.chroma, Chroma::Full444);
  EXPECT_EQ(back.mode, CompressionMode::Dimension);
}

TEST_F(ShellTest, RestoresTheSavedChoices) {
  struct Case {
    std::string json;
    std::string format, subsampling, mode;
  };
  const std::vector<Case> cases{
      {"{\"output_format\": \"PNG\", \"subsampling\": \"4:4:4 (terbaik)\", \"mode\": \"dimension\"}", "PNG",
       "4:4:4 (terbaik)", "dimension"},
      {"{\"output_format\": \"png\", \"subsampling\": \"4:4:4\", \"mode\": \"Size\"}", "JPEG",
       "4:2:0 (kecil)", "auto"},
      {"{\"output_format\": \"PNG\", \"mode\": \"quality\"}", "PNG", "4:2:0 (kecil)", "auto"},
      {"{\"mode\": \"size\", \"output_format\": 7}", "JPEG", "4:2:0 (kecil)", "size"},
  };
  for (const auto& c : cases) {
    write_settings(c.json);
    build();
    EXPECT_EQ(test::widget_var(root(), "output_format_combo", "-textvariable"), c.format) << c.json;
    EXPECT_EQ(test::widget_var(root(), "subsampling_combo", "-textvariable"), c.subsampling) << c.json;
    EXPECT_EQ(shown_mode(), c.mode) << c.json;
    ui.reset();
    app().eval_literal("foreach w [winfo children .] {destroy $w}");
  }
}

TEST_F(ShellTest, BottomBarStaysWholeAtTheMinimumHeight) {
  build();
  app().call("wm", "geometry", ".", "700x640");
  settle();
  const tk::Widget bar = part("bottom_bar");
  const int bar_y = std::stoi(tcl("winfo", "rooty", bar.path())) - std::stoi(tcl("winfo", "rooty", "."));
  const int bar_h = std::stoi(tcl("winfo", "height", bar.path()));
  EXPECT_EQ(bar_y + bar_h, std::stoi(tcl("winfo", "height", ".")));
  EXPECT_GT(bar_h, 20);
  // The rule across the top of the bar.
  const tk::Widget rule = bar.children().front();
  EXPECT_EQ(tcl("winfo", "height", rule.path()), "1");
  EXPECT_EQ(tcl(rule.path(), "cget", "-background"), "#2a2a3e");
  EXPECT_EQ(tcl("winfo", "width", rule.path()), tcl("winfo", "width", bar.path()));
}

TEST_F(ShellTest, WidthUpdatesMergeIntoOneIdleJob) {
  build();
  settle();
  run_passes();
  std::set<std::string> before = jobs();
  canvas_configure(500);
  const std::set<std::string> first = new_jobs(before);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(job_type(*first.begin()), "idle");
  // Later widths join the pending job.
  canvas_configure(600);
  canvas_configure(640);
  EXPECT_EQ(new_jobs(before), first);
  before = jobs();
  app().call("update", "idletasks");
  EXPECT_FALSE(jobs().contains(*first.begin()));
  EXPECT_EQ(content_width(), "640");
  // The width applied starts the layout timer.
  EXPECT_NE(only_job(new_jobs(before), "timer"), "");

  // A width of 1 (not laid out) applies nothing and starts no layout pass.
  run_passes();
  EXPECT_TRUE(jobs().empty());
  canvas_configure(1);
  EXPECT_EQ(jobs().size(), 1u);
  app().call("update", "idletasks");
  EXPECT_EQ(content_width(), "640");
  EXPECT_TRUE(jobs().empty());

  // The same width again restarts the layout timer without touching the item.
  canvas_configure(640);
  app().call("update", "idletasks");
  EXPECT_EQ(content_width(), "640");
  EXPECT_NE(only_job(jobs(), "timer"), "");
}

TEST_F(ShellTest, LayoutPassCancelsAPendingFitAndSetsTheScrollRegion) {
  const std::set<std::string> before = jobs();
  build();
  // The fit is the one timer a new window starts.
  const std::string fit_id = only_job(new_jobs(before), "timer");
  ASSERT_NE(fit_id, "");
  // The first geometry's <Configure> events start the width job, whose end starts the layout timer.
  const std::set<std::string> with_fit = jobs();
  app().call("update", "idletasks");
  ASSERT_TRUE(jobs().contains(fit_id));
  const std::string layout_id = only_job(new_jobs(with_fit), "timer");
  ASSERT_NE(layout_id, "");
  fire(layout_id);
  EXPECT_FALSE(jobs().contains(fit_id));
  const std::string pending = tcl("after", "info");
  EXPECT_EQ(pending.find(fit_id), std::string::npos);
  const tk::Widget canvas = part("content_canvas");
  const int w = std::stoi(tcl("winfo", "width", canvas.path()));
  const int h =
      std::max(std::stoi(tcl("winfo", "reqheight", part("scroll_frame").path())), canvas.winfo_int("height"));
  EXPECT_EQ(tcl(canvas.path(), "cget", "-scrollregion"),
            "0 0 " + std::to_string(w) + " " + std::to_string(h));
  // The region is never shorter than the canvas, and as tall as a taller content.
  settle();
  run_passes();
  const int canvas_h = canvas_height();
  for (int over : {-2, 9}) {
    ASSERT_NO_FATAL_FAILURE(set_content(canvas_h + over));
    EXPECT_EQ(tcl(canvas.path(), "cget", "-scrollregion"),
              "0 0 " + std::to_string(canvas.winfo_int("width")) + " " +
                  std::to_string(std::max(canvas_h, canvas_h + over)))
        << "content " << over << " over the canvas";
  }
}

TEST_F(ShellTest, ScrollbarDeadZone) {
  build();
  settle();
  run_passes();
  ASSERT_FALSE(scrollbar_shown());
  const int canvas_h = canvas_height();
  // Content height over the canvas's, and the state after the passes. Shown from 9 pixels over;
  // once shown it stays up to 1 pixel over and goes as soon as there is nothing to scroll.
  const std::pair<int, bool> sequence[] = {{8, false}, {9, true}, {1, true},   {8, true},  {0, false},
                                           {1, false}, {9, true}, {-1, false}, {-2, false}};
  for (const auto& [over, want] : sequence) {
    ASSERT_NO_FATAL_FAILURE(set_content(canvas_h + over));
    ASSERT_EQ(canvas_height(), canvas_h);
    EXPECT_EQ(scrollbar_shown(), want) << "content " << over << " over the canvas";
  }
}

// The scrollbar as the passes leave it, driven only by the window's own events: start-up, shrinks and
// grows. It shows only while there is something to scroll, and never flashes up on the way.
TEST_F(ShellTest, ScrollbarAfterStartShrinkAndGrow) {
  struct Step {
    int width, height;
  };
  const std::vector<Step> steps{{950, 680},  {950, 1000}, {950, 680}, {950, 640},  {950, 680}, {700, 680},
                                {700, 1000}, {700, 640},  {750, 680}, {750, 1000}, {950, 680}};
  build();
  bool flashed = false, was_shown = false;
  // Notes whether the scrollbar went from hidden to shown at any moment in between.
  const auto watch = [&] {
    const bool now_shown = scrollbar_shown();
    flashed = flashed || (now_shown && !was_shown);
    was_shown = now_shown;
  };
  int overflowed = 0, filled = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
    flashed = false;
    // The first step is the start itself, at the window's own size.
    if (i > 0) app().call("wm", "geometry", ".", std::to_string(s.width) + "x" + std::to_string(s.height));
    run_passes(watch);
    ASSERT_EQ(root().winfo_int("height"), s.height);
    ASSERT_EQ(root().winfo_int("width"), s.width);
    const int content_h = content_height();
    const int canvas_h = canvas_height();
    const int row_h = row_height();
    const bool shown = scrollbar_shown();
    if (row_h > 190) {
      // The image row takes up the free height: the content fills the canvas, nothing to scroll.
      ++filled;
      EXPECT_LE(content_h, canvas_h);
      EXPECT_GE(content_h, canvas_h - 3);
      EXPECT_FALSE(shown);
      EXPECT_FALSE(flashed) << "the scrollbar showed on the way";
    } else {
      // At its least height the row leaves the content taller than the canvas.
      ++overflowed;
      EXPECT_GT(content_h, canvas_h + 8);
      EXPECT_TRUE(shown);
    }
  }
  // Both kinds of step were met.
  EXPECT_GT(filled, 4);
  EXPECT_GT(overflowed, 0);
}

TEST_F(ShellTest, PreviewFitThreshold) {
  build();
  settle();
  run_passes();
  const tk::Widget row = part("preview_images");
  const int base = content_height() - row.winfo_int("reqheight");
  const int target = std::max(190, canvas_height() - base);
  // The row's new height reaches the content and starts a layout pass, which fits the row.
  row.configure("-height", target + 3);
  run_passes();
  EXPECT_EQ(row_height(), target + 3);
  row.configure("-height", target - 4);
  run_passes();
  EXPECT_EQ(row_height(), target);
  // Short windows keep the minimum.
  app().call("wm", "geometry", ".", "950x640");
  settle();
  run_passes();
  EXPECT_GE(row_height(), 190);
}

TEST_F(ShellTest, WheelScrollsOnlyWhileTheScrollbarShows) {
  build();
  app().call("wm", "geometry", ".", "950x640");
  settle();
  const tk::Widget canvas = part("content_canvas");
  // Make the content overflow a lot so there is room to scroll both ways.
  tk::Widget tall = part("scroll_frame").create("frame", "-height", 3000, "-background", "#0a0a0f");
  tall.pack();
  settle();
  run_passes();
  ASSERT_TRUE(scrollbar_shown());
  app().call(canvas, "yview", "moveto", 0.5);
  ASSERT_GT(app().call(canvas, "yview").to_list()[0].to_double(), 0.1);
  auto top = [&] { return app().call(canvas, "yview").to_list()[0].to_double(); };
  // The wheel goes to the window with the focus; the binding on "all" takes it from any.
  app().call("focus", "-force", canvas);
  update();
  auto wheel = [&](int delta) {
    tcl("event", "generate", canvas, "<MouseWheel>", "-delta", delta);
    update();
  };
  auto expect_scroll = [&](int delta, int units) {
    app().call(canvas, "yview", "moveto", 0.5);
    app().call(canvas, "yview", "scroll", units, "units");
    const double want = top();
    app().call(canvas, "yview", "moveto", 0.5);
    wheel(delta);
    EXPECT_DOUBLE_EQ(top(), want) << "delta " << delta;
  };
  expect_scroll(120, -1);
  expect_scroll(-120, 1);
  expect_scroll(240, -2);
  expect_scroll(180, -1);
  expect_scroll(-300, 2);
  expect_scroll(119, 0);
  expect_scroll(-119, 0);
  // X11 wheel buttons arrive through the application-wide binding.
  app().call(canvas, "yview", "moveto", 0.5);
  const double before = top();
  app().call("event", "generate", canvas, "<Button-5>", "-x", 10, "-y", 10);
  update();
  EXPECT_GT(top(), before);
  app().call("event", "generate", canvas, "<Button-4>", "-x", 10, "-y", 10);
  update();
  EXPECT_NEAR(top(), before, 0.002);

  // With the scrollbar hidden the wheel does nothing, though there are 8 pixels left to scroll.
  tall.destroy();
  settle();
  app().call("wm", "geometry", ".", "950x680");
  settle();
  run_passes();
  ASSERT_NO_FATAL_FAILURE(set_content(canvas_height()));
  ASSERT_NO_FATAL_FAILURE(set_content(canvas_height() + 8));
  ASSERT_FALSE(scrollbar_shown());
  app().call(canvas, "yview", "scroll", 1, "units");
  ASSERT_GT(top(), 0.0);
  app().call(canvas, "yview", "moveto", 0.0);
  for (int delta : {-120, -240}) {
    wheel(delta);
    EXPECT_DOUBLE_EQ(top(), 0.0) << "delta " << delta;
  }
  app().call("event", "generate", canvas, "<Button-5>", "-x", 10, "-y", 10);
  update();
  EXPECT_DOUBLE_EQ(top(), 0.0);
}

TEST_F(ShellTest, ClosingSavesCancelsAndDestroys) {
  const std::set<std::string> before = jobs();
  build();
  const std::string fit = only_job(new_jobs(before), "timer");
  ASSERT_NE(fit, "");
  const std::set<std::string> with_fit = jobs();
  app().call("update", "idletasks");
  const std::string layout = only_job(new_jobs(with_fit), "timer");
  ASSERT_NE(layout, "");
  ASSERT_TRUE(jobs().contains(fit));
  const std::set<std::string> with_layout = jobs();
  canvas_configure(700);
  const std::string width = only_job(new_jobs(with_layout), "idle");
  ASSERT_NE(width, "");
  request_close();
  EXPECT_TRUE(fs::exists(settings_file()));
  EXPECT_FALSE(jobs().contains(fit));
  EXPECT_FALSE(jobs().contains(layout));
  EXPECT_FALSE(jobs().contains(width));
  EXPECT_FALSE(app().has_main_window());
  EXPECT_TRUE(runner->closed());
}

TEST_F(ShellTest, AppIconIsARoundedPurpleSquare) {
  const std::vector<std::string> existing = app().call("image", "names").to_strings();
  build();
  // The one photo the window made that is 64 pixels square.
  std::string icon;
  for (const std::string& name : app().call("image", "names").to_strings())
    if (std::find(existing.begin(), existing.end(), name) == existing.end() &&
        tcl("image", "type", name) == "photo" && tcl("image", "width", name) == "64" &&
        tcl("image", "height", name) == "64") {
      EXPECT_EQ(icon, "") << "two square photos: " << icon << " and " << name;
      icon = name;
    }
  ASSERT_FALSE(icon.empty());
  EXPECT_EQ(tcl("image", "width", icon), "64");
  EXPECT_EQ(tcl("image", "height", icon), "64");
  EXPECT_EQ(tcl(icon, "transparency", "get", 0, 0), "1");
  EXPECT_EQ(tcl(icon, "transparency", "get", 32, 0), "0");
  EXPECT_EQ(tcl(icon, "get", 32, 0), "162 28 175");
  EXPECT_EQ(tcl(icon, "get", 0, 32), "162 28 175");
  // Some gold ink in the middle third.
  bool gold = false;
  for (int y = 20; y < 44 && !gold; ++y)
    for (int x = 20; x < 44 && !gold; ++x) gold = tcl(icon, "get", x, y) == "245 197 24";
  EXPECT_TRUE(gold);
}

TEST_F(ShellTest, AboutDialogIsModalAndOnlyItsButtonClosesIt) {
  build();
  settle();
  click("about_btn");
  std::string win;
  for (const auto& w : app().call("winfo", "children", ".").to_strings())
    if (tcl("winfo", "class", w) == "Toplevel") win = w;
  ASSERT_FALSE(win.empty());
  EXPECT_EQ(tcl("wm", "title", win), "Tentang KAVRO Pro");
  EXPECT_EQ(tcl("wm", "transient", win), ".");
  ASSERT_TRUE(pump_until([&] { return tcl("grab", "current") == win; }));
  app().call("focus", "-force", win);
  update();
  app().call("event", "generate", win, "<Escape>");
  pump_for(100ms);
  EXPECT_EQ(tcl("winfo", "exists", win), "1");
  // "Tutup", the last button of the row, closes it.
  const auto rows =
      app().call("pack", "slaves", app().call("pack", "slaves", win).to_strings().at(0)).to_strings();
  const auto buttons = app().call("pack", "slaves", rows.back()).to_strings();
  ASSERT_EQ(buttons.size(), 3u);
  const auto parts = app().call("pack", "slaves", buttons.back()).to_strings();
  EXPECT_EQ(tcl(parts.back(), "cget", "-text"), "Tutup");
  app().call("event", "generate", parts.back(), "<Button-1>");
  ASSERT_TRUE(pump_until([&] { return tcl("winfo", "exists", win) == "0"; }));
}

TEST_F(ShellTest, StatusRowAndProgressIndicator) {
  build();
  settle();
  EXPECT_EQ(part("status_label").cget_str("-text"), "Siap digunakan");
  EXPECT_EQ(part("status_icon").cget_str("-foreground"), "#10b981");
  EXPECT_EQ(part("status_icon").cget_str("-text"), "\uEA3B");
  EXPECT_EQ(part("file_info").child("text").cget_str("-text"), "Belum ada file");
  EXPECT_EQ(part("progress_container").manager(), "");
  EXPECT_EQ(part("progress").cget_str("-mode"), "indeterminate");
  EXPECT_EQ(tcl("ttk::style", "theme", "use"), "clam");

  // A reset stops the progress whether or not it runs: nothing running, no error, nothing shown.
  click("reset_btn");
  EXPECT_EQ(part("status_label").cget_str("-text"), "Di-reset");
  EXPECT_EQ(part("progress_container").manager(), "");
  EXPECT_TRUE(dialogs().calls("tk_messageBox").empty());
  // "Kompres" starts the progress at once, before anything has run; without an image the run
  // then fails. Two presses in a row show one indicator.
  const auto press_compress = [&] {
    click("compress_btn");
    click("compress_btn");
    // Posted work waits for the event loop; the geometry does not.
    app().call("update", "idletasks");
  };
  const auto wait_for_failure = [&] {
    return pump_until([&] { return part("status_label").cget_str("-text") == "Gagal kompres"; });
  };
  press_compress();
  EXPECT_EQ(part("status_label").cget_str("-text"), "Mengkompres...");
  const std::string row = part("progress_container").parent().path();
  int packed = 0;
  for (const auto& s : app().call("pack", "slaves", row).to_strings())
    packed += s == part("progress_container").path();
  EXPECT_EQ(packed, 1);
  EXPECT_EQ(app().call("pack", "info", part("progress_container")).str(),
            "-in " + row + " -anchor center -expand 1 -fill x -ipadx 0 -ipady 0 -padx 10 -pady 0 -side left");
  // The bar sits between the status text and the file name, and stretches with the window.
  const int bar_w = std::stoi(tcl("winfo", "width", part("progress_container").path()));
  EXPECT_GT(bar_w, 1);
  // The failed run stops it: the danger dot, the text's colour kept, the bar hidden.
  ASSERT_TRUE(wait_for_failure());
  EXPECT_EQ(part("status_icon").cget_str("-foreground"), "#ef4444");
  EXPECT_EQ(part("status_label").cget_str("-foreground"), "#a8a8b8");
  EXPECT_EQ(part("progress_container").manager(), "");
  app().call("wm", "geometry", ".", "750x680");
  settle();
  press_compress();
  EXPECT_LT(std::stoi(tcl("winfo", "width", part("progress_container").path())), bar_w);
  ASSERT_TRUE(wait_for_failure());
  EXPECT_EQ(part("progress_container").manager(), "");
}

TEST_F(ShellTest, ActionButtonsColoursAndHover) {
  build();
  settle();
  struct Case {
    tk::Widget button;
    std::string text, bg, hover, icon;
  };
  const std::vector<Case> cases{{part("compress_btn"), "Kompres", "#a21caf", "#86198f", "#f5c518"},
                                {part("save_btn"), "Simpan", "#1e1e2e", "#2a2a3e", "#a21caf"},
                                {part("reset_btn"), "Reset", "#1e1e2e", "#2a2a3e", "#a21caf"}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.button.child("text").cget_str("-text"), c.text);
    EXPECT_EQ(c.button.cget_str("-background"), c.bg);
    EXPECT_EQ(c.button.child("icon").cget_str("-foreground"), c.icon);
    app().call("event", "generate", c.button, "<Enter>");
    update();
    EXPECT_EQ(c.button.cget_str("-background"), c.hover) << c.text;
    app().call("event", "generate", c.button, "<Leave>");
    update();
    EXPECT_EQ(c.button.cget_str("-background"), c.bg) << c.text;
  }
  // The column shares the row 3 : 1 with the settings panel, and the buttons fill it.
  const int btn_w = std::stoi(tcl("winfo", "width", part("compress_btn").path()));
  EXPECT_EQ(btn_w, std::stoi(tcl("winfo", "width", part("reset_btn").path())));
  app().call("wm", "geometry", ".", "1200x680");
  settle();
  EXPECT_GT(std::stoi(tcl("winfo", "width", part("compress_btn").path())), btn_w);
}
