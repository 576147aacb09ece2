// The settings panel: chips, boxes, per-mode rows, responsive columns, the PNG restrictions and
// the file-name rules, driven through the real window and read back through Tcl. The mode the
// window holds is read from the settings it saves, the proposed file name from the save dialog it
// opens; the typed values the panel hands on are read from a panel built on its own.
#include <filesystem>
#include <fstream>
#include <regex>

#include "controllers/kavro_compressor_controller.h"
#include "harness.h"
#include "models/kavro_errors.h"
#include "ui_test_util.h"
#include "views/kavro_icons.h"
#include "views/kavro_responsive_ui.h"
#include "views/settings_store.h"
#include "views/theme_switch.h"
#include "views/ui_settings_panel.h"
#include "window_test.h"

using namespace kavro;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::vector<std::string> MODES = {"auto", "size", "quality", "dimension"};

// `pack info` / `grid info` of `w` as option -> value.
std::map<std::string, std::string> manager_info(tk::Interp& interp, const char* manager,
                                                const tk::Widget& w) {
  std::map<std::string, std::string> out;
  const auto items = interp.call(manager, "info", w).to_strings();
  for (std::size_t i = 0; i + 1 < items.size(); i += 2) out[items[i]] = items[i + 1];
  return out;
}

// How many chips the panel's grid puts in a row: those in its first row.
int chips_per_row(tk::Interp& interp, const tk::Widget& top) {
  int n = 0;
  for (const std::string& mode : MODES)
    if (manager_info(interp, "grid", test::named(top, "mode_" + mode))["-row"] == "0") ++n;
  return n;
}

class SettingsPanelTest : public test::WindowTest {
 protected:
  KAVROResponsiveUI& build(bool settle = true) {
    open_window();
    if (settle) update();
    return *ui;
  }

  // Resizes the main window (the minimum size lowered so any width can be reached) and lets the
  // panel react to the resulting <Configure> events.
  void set_root_width(int width) {
    tcl("wm", "minsize", ".", 1, 1);
    tcl("wm", "geometry", ".", std::to_string(width) + "x680");
    ASSERT_TRUE(pump_until([&] { return root().winfo_int("width") == width; })) << width;
    update();
  }

  std::map<std::string, std::string> info(const char* manager, const tk::Widget& w) const {
    return manager_info(app(), manager, w);
  }
  std::string state(const tk::Widget& w) const { return w.cget_str("-state"); }
  std::string text(const tk::Widget& entry) const { return entry.call("get").str(); }
  std::string preview() const { return part("name_preview").child("text").cget_str("-text"); }

  // The theme shown now, read from the header's theme button (a moon in the dark theme).
  std::string theme_name() const { return test::shown_theme(root()); }
  const Palette& palette() const { return *AppConfig::theme(theme_name()); }
  // A click on the header's theme button, which switches to the other theme.
  void toggle_theme() const {
    const std::string before = theme_name();
    click("theme_btn");
    update();
    EXPECT_NE(theme_name(), before) << "the theme button did not switch the theme";
  }

  // The chip of `mode`, a click on it, and what it shows.
  tk::Widget chip(const std::string& mode) const { return part("mode_" + mode); }
  void choose_mode(const std::string& mode) const { click("mode_" + mode); }
  bool selected(const tk::Widget& c) const { return c.cget_str("-bg") == palette().accent; }
  // A chip that takes clicks shows the hand; a disabled one shows the toolkit's own pointer.
  static bool enabled(const tk::Widget& c) { return c.cget_str("-cursor") == "hand2"; }
  // The chip values drawn selected.
  std::vector<std::string> selected_chips() const {
    std::vector<std::string> out;
    for (const std::string& mode : MODES)
      if (selected(chip(mode))) out.push_back(mode);
    return out;
  }
  // The mode the window holds, as it saves it: each theme switch writes the settings, so two
  // switches write them and leave the theme as it was.
  std::string saved_mode() const {
    const fs::path file = appdata() / "KAVROPro" / "settings.json";
    fs::remove(file);
    toggle_theme();
    toggle_theme();
    if (!fs::exists(file)) return "(not saved)";
    const std::optional<CompressionMode> m = SettingsStore::load().mode;
    return m ? std::string(mode_text(*m)) : "(no mode)";
  }
  // The name and extension the save dialog proposes, the dialog cancelled.
  std::pair<std::string, std::string> save_proposal() const {
    save_as("");
    const auto calls = dialogs().calls("tk_getSaveFile");
    if (calls.empty()) return {"(no save dialog)", ""};
    return {test::DialogStubs::option(calls.back(), "-initialfile"),
            test::DialogStubs::option(calls.back(), "-defaultextension")};
  }
  // Selects a value in a readonly box the way a user does: the variable, then the virtual event.
  void choose(const tk::Widget& combo, const std::string& value) {
    combo.call("set", value);
    realize(combo);
    tcl("event", "generate", combo, "<<ComboboxSelected>>");
    update();
  }
  std::vector<tk::Widget> presets() const {
    std::vector<tk::Widget> out;
    for (const tk::Widget& w : part("size_frame").children())
      if (tcl("winfo", "class", w) == "Button") out.push_back(w);
    return out;
  }
  // Which per-mode row is packed ("" for none), and which inputs are enabled.
  std::string shown_row() const {
    std::string shown;
    const std::pair<const char*, tk::Widget> rows[] = {{"size", part("size_frame")},
                                                       {"quality", part("quality_frame")},
                                                       {"dimension", part("dimension_frame")}};
    for (const auto& [mode, row] : rows)
      if (row.manager() == "pack") shown += mode;
    return shown;
  }
  std::string enabled_input() const {
    std::string on;
    const std::pair<const char*, tk::Widget> inputs[] = {
        {"size", part("target_entry")}, {"quality", part("quality_scale")}, {"dimension", part("dim_entry")}};
    for (const auto& [mode, w] : inputs)
      if (state(w) == "normal") on += mode;
    return on;
  }
  // Whether the columns stand one above the other, as the responsive rule packed them last.
  bool stacked() const { return info("pack", part("settings_left"))["-side"] == "top"; }
};

const std::regex STAMP_DDMMYYYY(R"(\d{8}-\d{6})");

}  // namespace

TEST_F(SettingsPanelTest, BuiltWithTheDefaults) {
  build();
  pump_for(100ms);
  update();

  const std::vector<std::pair<std::string, std::string>> chips = {
      {"Auto", "auto"}, {"Target", "size"}, {"Manual", "quality"}, {"Dimensi", "dimension"}};
  // Exactly the four chips, in this order in the grid.
  ASSERT_EQ(part("mode_frame").children().size(), 4u);
  for (std::size_t i = 0; i < chips.size(); ++i) {
    const tk::Widget c = chip(chips[i].second);
    SCOPED_TRACE(chips[i].second);
    EXPECT_EQ(c.child("text").cget_str("-text"), chips[i].first);
    EXPECT_TRUE(enabled(c));
    EXPECT_EQ(c.child("icon").cget_str("-font"), app().call("list", ICON_FONT, 15).str());
    auto g = info("grid", c);
    EXPECT_EQ(g["-row"], "0");
    EXPECT_EQ(g["-column"], std::to_string(i));
    EXPECT_EQ(g["-sticky"], "w");
    EXPECT_EQ(g["-padx"], "0 8");
    EXPECT_EQ(g["-pady"], "0 6");
  }
  EXPECT_EQ(selected_chips(), std::vector<std::string>{"auto"});
  // The selected chip wears the gold ring.
  EXPECT_EQ(chip("auto").cget_str("-highlightbackground"), VectorIcon::GOLD);
  EXPECT_EQ(chips_per_row(app(), root()), 4);

  EXPECT_EQ(test::widget_var(root(), "output_format_combo", "-textvariable"), "JPEG");
  EXPECT_EQ(part("output_format_combo").cget_str("-values"), "JPEG PNG");
  EXPECT_EQ(part("output_format_combo").cget_str("-width"), "6");
  // The box shows its variable.
  EXPECT_EQ(part("output_format_combo").call("get").str(), "JPEG");
  EXPECT_EQ(test::widget_var(root(), "subsampling_combo", "-textvariable"), "4:2:0 (kecil)");
  EXPECT_EQ(part("subsampling_combo").cget("-values").to_strings(),
            (std::vector<std::string>{"4:2:0 (kecil)", "4:4:4 (terbaik)"}));
  EXPECT_EQ(part("subsampling_combo").cget_str("-width"), "16");
  EXPECT_EQ(test::widget_var(root(), "format_combo", "-textvariable"), "DDMMYYYY-HHMMSS");
  EXPECT_EQ(part("format_combo").cget("-values").to_strings(),
            (std::vector<std::string>{"DDMMYYYY-HHMMSS", "YYYYMMDD-HHMMSS", "DD-MM-YYYY HH-MM", "Custom"}));
  for (const tk::Widget& box :
       {part("output_format_combo"), part("subsampling_combo"), part("format_combo")}) {
    EXPECT_EQ(state(box), "readonly") << box.path();
    EXPECT_EQ(box.cget_str("-style"), "");
  }

  // Per-mode rows: hidden, inputs disabled with their start values.
  EXPECT_EQ(shown_row(), "");
  EXPECT_EQ(enabled_input(), "");
  EXPECT_EQ(text(part("target_entry")), "100");
  EXPECT_EQ(text(part("dim_entry")), "1920");
  EXPECT_EQ(static_cast<int>(std::trunc(std::stod(test::widget_var(root(), "quality_scale", "-variable")))),
            85);
  EXPECT_EQ(part("quality_label").cget_str("-text"), "85%");
  EXPECT_EQ(part("quality_scale").cget("-from").to_double(), 10.0);
  EXPECT_EQ(part("quality_scale").cget("-to").to_double(), 100.0);
  EXPECT_EQ(part("quality_scale").cget_str("-length"), "120");
  // The slider stands at its variable's value.
  EXPECT_EQ(part("quality_scale").call("get").to_double(), 85.0);

  // The custom name is visible from the start, disabled, packed left after the naming box.
  EXPECT_EQ(text(part("custom_entry")), "foto_saya");
  EXPECT_EQ(state(part("custom_entry")), "disabled");
  EXPECT_TRUE(part("custom_frame").winfo("viewable").to_bool());
  const tk::Widget format_frame = part("format_combo").parent();
  EXPECT_EQ(part("custom_frame").parent(), format_frame);
  EXPECT_EQ(tcl("pack", "slaves", format_frame), tcl("list", part("format_combo"), part("custom_frame")));
  EXPECT_EQ(info("pack", part("custom_frame"))["-side"], "left");

  EXPECT_TRUE(std::regex_match(preview(), std::regex(R"(Preview: \d{8}-\d{6}\.jpg)"))) << preview();

  EXPECT_EQ(saved_mode(), "auto");

  // The chips share one mode: choosing one deselects the one chosen before.
  for (const std::string mode : {"size", "quality", "dimension", "auto"}) {
    choose_mode(mode);
    EXPECT_EQ(selected_chips(), std::vector<std::string>{mode});
  }
}

// One window per theme, each in its own test.
class ReadonlyBoxesTest : public SettingsPanelTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ReadonlyBoxesTest, TakeThePaletteColoursOfTheSavedTheme) {
  const char* theme = GetParam();
  write_settings(std::string(R"({"theme": ")") + theme + "\"}");
  build();
  const Palette& t = *AppConfig::theme(theme);
  EXPECT_EQ(tcl("ttk::style", "map", "TCombobox", "-fieldbackground"),
            tcl("list", "readonly", t.bg, "disabled", t.bg3))
      << theme;
  EXPECT_EQ(tcl("ttk::style", "map", "TCombobox", "-foreground"),
            tcl("list", "disabled", t.fg3, "readonly", t.fg))
      << theme;
}

INSTANTIATE_TEST_SUITE_P(Themes, ReadonlyBoxesTest, ::testing::Values("dark", "light"),
                         [](const ::testing::TestParamInfo<const char*>& param_info) {
                           return std::string(param_info.param);
                         });

TEST_F(SettingsPanelTest, ColumnsAndChipsFollowTheRootWidth) {
  build(false);
  // A decision packs both columns anew: the right one, taken out by hand, comes back with it.
  part("settings_right").pack_forget();
  set_root_width(950);
  pump_for(50ms);
  ASSERT_EQ(part("settings_right").manager(), "pack") << "the first decision runs once the loop is idle";
  EXPECT_FALSE(stacked());
  // Resizing alone reaches the rule through the columns' <Configure>.
  set_root_width(700);
  EXPECT_TRUE(stacked());
  set_root_width(950);
  EXPECT_FALSE(stacked());

  struct Case {
    int width;
    bool stacked;
    int chips_per_row;
  };
  // Includes jumps that cross both thresholds at once, in both directions.
  const Case cases[] = {{880, false, 4}, {879, true, 4}, {620, true, 4},  {619, true, 2},
                        {880, false, 4}, {600, true, 2}, {950, false, 4}, {700, true, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    set_root_width(c.width);
    // A 1-pixel change of the root may leave the columns' own width (and so their <Configure>)
    // untouched; the next event decides on the root's width.
    tcl("event", "generate", part("settings_cols"), "<Configure>");
    ASSERT_EQ(stacked(), c.stacked);
    EXPECT_EQ(chips_per_row(app(), root()), c.chips_per_row);
    EXPECT_EQ(tcl("pack", "slaves", part("settings_cols")),
              tcl("list", part("settings_left"), part("settings_right")));
    auto left = info("pack", part("settings_left"));
    auto right = info("pack", part("settings_right"));
    if (c.stacked) {
      EXPECT_EQ(left["-side"], "top");
      EXPECT_EQ(left["-fill"], "x");
      EXPECT_EQ(left["-expand"], "0");
      EXPECT_EQ(right["-side"], "top");
      EXPECT_EQ(right["-fill"], "x");
      EXPECT_EQ(right["-pady"], "10 0");
      EXPECT_EQ(right["-padx"], "0");
    } else {
      EXPECT_EQ(left["-side"], "left");
      EXPECT_EQ(left["-fill"], "x");
      EXPECT_EQ(left["-expand"], "1");
      EXPECT_EQ(left["-anchor"], "n");
      EXPECT_EQ(right["-side"], "right");
      EXPECT_EQ(right["-fill"], "y");
      EXPECT_EQ(right["-anchor"], "n");
      EXPECT_EQ(right["-padx"], "14 0");
    }
    for (std::size_t i = 0; i < MODES.size(); ++i) {
      const auto g = info("grid", chip(MODES[i]));
      EXPECT_EQ(g.at("-row"), std::to_string(static_cast<int>(i) / c.chips_per_row));
      EXPECT_EQ(g.at("-column"), std::to_string(static_cast<int>(i) % c.chips_per_row));
    }
  }
}

TEST_F(SettingsPanelTest, TheRuleChangesTheLayoutOnlyWhenADecisionChanges) {
  build();
  set_root_width(950);
  pump_for(50ms);
  ASSERT_FALSE(stacked());

  // Stacking at a width that keeps four chips a row leaves the chip grid alone: a chip taken out
  // of the grid by hand stays out.
  chip("auto").grid_forget();
  set_root_width(700);
  ASSERT_TRUE(stacked());
  EXPECT_EQ(chip("auto").manager(), "");
  // A change of the chips' decision lays all four out again.
  set_root_width(600);
  set_root_width(700);
  EXPECT_EQ(chip("auto").manager(), "grid");

  // Repeated events with no change of decision do not re-pack the columns.
  part("settings_right").pack_forget();
  tcl("event", "generate", part("settings_cols"), "<Configure>");
  EXPECT_EQ(part("settings_right").manager(), "");
}

TEST_F(SettingsPanelTest, NothingHappensBeforeTheWindowHasAWidth) {
  // A window of its own interpreter, never shown: its root is still 1 pixel wide.
  tk::Interp own;
  KAVROResponsiveUI::Options opt;
  opt.start_services = false;
  opt.allow_dnd = false;
  auto fresh = std::make_unique<KAVROResponsiveUI>(own, controller, opt);
  const tk::Widget own_root = tk::root(own);
  ASSERT_LE(own_root.winfo_int("width"), 1);
  // No decision packs the columns anew: the right one, taken out by hand, stays out.
  const tk::Widget right = test::named(own_root, "settings_right");
  right.pack_forget();
  const tk::Widget cols = test::named(own_root, "settings_cols");
  own.call("winfo", "id", cols);
  own.call("event", "generate", cols, "<Configure>");
  EXPECT_EQ(right.manager(), "");
  EXPECT_EQ(chips_per_row(own, own_root), 4);
  const auto left = own.call("pack", "info", test::named(own_root, "settings_left")).to_strings();
  EXPECT_NE(std::find(left.begin(), left.end(), "left"), left.end());
  own.call("destroy", ".");
  fresh.reset();
}

TEST_F(SettingsPanelTest, NamingBoxWidthComesFromTheMeasuredLabels) {
  build();
  const int zero = std::stoi(tcl("font", "measure", tcl("list", "Segoe UI", 9), "0"));
  ASSERT_GT(zero, 0);
  int widest = 0;
  for (const char* label : {"DDMMYYYY-HHMMSS", "YYYYMMDD-HHMMSS", "DD-MM-YYYY HH-MM", "Custom"})
    widest = std::max(widest, std::stoi(tcl("font", "measure", tcl("list", "Segoe UI", 9), label)));
  EXPECT_EQ(part("format_combo").cget("-width").to_int(), widest / zero + 4);
}

TEST_F(SettingsPanelTest, ChipsShowOnlyTheSelectedModesRow) {
  build();
  pump_for(300ms);
  update();
  const int locked = part("settings_frame").winfo_int("height");
  EXPECT_GT(locked, 1);
  EXPECT_EQ(tcl("pack", "propagate", part("settings_frame")), "0");
  const tk::Widget preview_row = part("name_preview").child("text").parent();
  const int below = preview_row.winfo_int("y");

  for (const char* mode : {"size", "quality", "dimension", "auto", "quality"}) {
    SCOPED_TRACE(mode);
    choose_mode(mode);
    update();
    EXPECT_EQ(saved_mode(), mode);
    EXPECT_EQ(selected_chips(), std::vector<std::string>{mode});
    EXPECT_EQ(shown_row(), std::string(mode) == "auto" ? "" : mode);
    EXPECT_EQ(enabled_input(), std::string(mode) == "auto" ? "" : mode);
    if (std::string(mode) != "auto") {
      const tk::Widget& row = std::string(mode) == "size"      ? part("size_frame")
                              : std::string(mode) == "quality" ? part("quality_frame")
                                                               : part("dimension_frame");
      EXPECT_EQ(info("pack", row)["-side"], "left");
      EXPECT_EQ(info("pack", row)["-padx"], "0 15");
    }
    // The band keeps the tallest row's height: what lies below does not move.
    EXPECT_EQ(part("settings_frame").winfo_int("height"), locked);
    EXPECT_EQ(preview_row.winfo_int("y"), below);
  }
}

TEST_F(SettingsPanelTest, TheRowLockWaitsForMeasuredRows) {
  build(false);
  // Construction already ran the lock through the restore, before any row was measured.
  EXPECT_EQ(tcl("pack", "propagate", part("settings_frame")), "1");
  pump_for(50ms);
  update();
  int tallest = 0;
  for (const tk::Widget& row : {part("size_frame"), part("quality_frame"), part("dimension_frame")})
    tallest = std::max(tallest, row.winfo_int("reqheight"));
  EXPECT_EQ(tcl("pack", "propagate", part("settings_frame")), "0");
  EXPECT_EQ(part("settings_frame").cget("-height").to_int(), tallest);
}

TEST_F(SettingsPanelTest, InputsKeepTheirValuesAcrossModes) {
  build();
  choose_mode("size");
  part("target_entry").call("delete", 0, "end");
  part("target_entry").call("insert", 0, "250");
  choose_mode("dimension");
  part("dim_entry").call("delete", 0, "end");
  part("dim_entry").call("insert", 0, "800");
  choose_mode("quality");
  EXPECT_EQ(text(part("target_entry")), "250");
  EXPECT_EQ(text(part("dim_entry")), "800");
  choose_mode("size");
  EXPECT_EQ(text(part("target_entry")), "250");
  EXPECT_EQ(state(part("target_entry")), "normal");
  EXPECT_EQ(state(part("dim_entry")), "disabled");
}

TEST_F(SettingsPanelTest, PresetsSelectTheTargetModeAndReplaceTheText) {
  build();
  const std::vector<tk::Widget> buttons = presets();
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"100KB", "100"}, {"200KB", "200"}, {"500KB", "500"}, {"1MB", "1024"}};
  ASSERT_EQ(buttons.size(), expected.size());
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(buttons[i].cget_str("-text"), expected[i].first);
    // From another mode, with other text typed into the (enabled) target entry earlier.
    choose_mode("size");
    part("target_entry").call("delete", 0, "end");
    part("target_entry").call("insert", 0, "250");
    choose_mode("quality");
    buttons[i].call("invoke");
    update();
    EXPECT_EQ(saved_mode(), "size");
    EXPECT_EQ(selected_chips(), std::vector<std::string>{"size"});
    EXPECT_EQ(shown_row(), "size");
    EXPECT_EQ(state(part("target_entry")), "normal");
    EXPECT_EQ(text(part("target_entry")), expected[i].second);
  }
}

TEST_F(SettingsPanelTest, PresetsHoverInThePaletteOfTheMoment) {
  build();
  choose_mode("size");
  update();
  const tk::Widget button = presets().at(3);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(theme_name());
    realize(button);
    tcl("event", "generate", button, "<Enter>");
    update();
    EXPECT_EQ(button.cget_str("-background"), palette().bg4);
    tcl("event", "generate", button, "<Leave>");
    update();
    EXPECT_EQ(button.cget_str("-background"), palette().bg3);
    toggle_theme();
  }
}

// What X draws under the real pointer: the hover background and the resting text colour, in both
// themes and after each switch (the switch's colour map alone would leave "border" and "fg").
TEST_F(SettingsPanelTest, PresetsAreDrawnInTheHoverColoursUnderThePointer) {
  build();
  choose_mode("size");
  // The layout passes still to come would move the buttons from under the pointer.
  ASSERT_TRUE(run_passes());
  const tk::Widget away = part("size_frame");
  for (int round = 0; round < 3; ++round) {
    const Palette& t = palette();
    SCOPED_TRACE(theme_name());
    for (const tk::Widget& button : presets()) {
      SCOPED_TRACE(button.cget_str("-text"));
      ASSERT_TRUE(wait_viewable(button));
      tcl("event", "generate", button, "<Motion>", "-warp", 1, "-x", 3, "-y", 3);
      ASSERT_TRUE(pump_until([&] { return button.cget_str("-state") == "active"; }));
      EXPECT_EQ(button.cget_str("-activebackground"), t.bg4);
      EXPECT_EQ(button.cget_str("-activeforeground"), t.fg2);
      const test::Capture c = test::capture(button);
      ASSERT_EQ(button.cget_str("-state"), "active") << "the pointer left the button";
      EXPECT_EQ(c.at(1, 1), test::rgb(t.bg4));
      // Every pixel is the background, the text colour or a blend of the two, and the text
      // reaches its own colour somewhere.
      const std::uint32_t bg = test::rgb(t.bg4), fg = test::rgb(t.fg2);
      auto ch = [](std::uint32_t v, int shift) { return static_cast<double>((v >> shift) & 0xff); };
      double deepest = 0;
      int strays = 0;
      for (std::uint32_t px : c.pixels) {
        double dot = 0, len2 = 0, off = 0;
        for (int shift : {16, 8, 0}) {
          dot += (ch(px, shift) - ch(bg, shift)) * (ch(fg, shift) - ch(bg, shift));
          len2 += (ch(fg, shift) - ch(bg, shift)) * (ch(fg, shift) - ch(bg, shift));
        }
        const double k = dot / len2;
        for (int shift : {16, 8, 0}) {
          const double want = ch(bg, shift) + k * (ch(fg, shift) - ch(bg, shift));
          off = std::max(off, std::abs(ch(px, shift) - want));
        }
        if (k > 1.08 || k < -0.02 || off > 8) ++strays;
        deepest = std::max(deepest, k);
      }
      EXPECT_EQ(strays, 0);
      EXPECT_GT(deepest, 0.7);
    }
    tcl("event", "generate", away, "<Motion>", "-warp", 1, "-x", 1, "-y", 1);
    ASSERT_TRUE(pump_until([&] { return presets().back().cget_str("-state") == "normal"; }));
    EXPECT_EQ(presets().back().cget_str("-background"), t.bg3);
    toggle_theme();
  }
}

TEST_F(SettingsPanelTest, DisabledEntriesStayInThePaletteAcrossThemeSwitches) {
  build();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(theme_name());
    for (const tk::Widget& e : {part("target_entry"), part("dim_entry"), part("custom_entry")}) {
      ASSERT_EQ(state(e), "disabled");
      // An empty disabled background shows the normal one.
      EXPECT_EQ(e.cget_str("-disabledbackground"), "");
      EXPECT_EQ(e.cget_str("-background"), palette().bg);
      EXPECT_EQ(e.cget_str("-disabledforeground"), palette().fg3);
    }
    toggle_theme();
  }
}

TEST_F(SettingsPanelTest, QualityLabelShowsTheWholePart) {
  build();
  EXPECT_EQ(part("quality_label").cget_str("-text"), "85%");
  for (const auto& [position, label] : std::vector<std::pair<std::string, std::string>>{
           {"57.83", "57%"}, {"100", "100%"}, {"10.0", "10%"}, {"99.999", "99%"}, {"10", "10%"}}) {
    // As the slider reports a move: its command with the position appended.
    tcl("eval", part("quality_scale").cget_str("-command"), position);
    EXPECT_EQ(part("quality_label").cget_str("-text"), label) << position;
  }
  // The real slider reports its moves to the label; the variable reads the same whole number.
  choose_mode("quality");
  part("quality_scale").call("set", 42.7);
  update();
  EXPECT_EQ(part("quality_label").cget_str("-text"), "42%");
  EXPECT_EQ(static_cast<int>(std::trunc(std::stod(test::widget_var(root(), "quality_scale", "-variable")))),
            42);
}

// The panel by itself on a frame of the root, for what it hands the window as typed values: the
// request of a compression, the remembered choices and the quality a save passes on.
struct LonePanel {
  explicit LonePanel(tk::Interp& interp) : theme(interp, "dark"), host(tk::root(interp).create("frame")) {
    host.pack("-fill", "both", "-expand", true);
    panel = std::make_unique<SettingsPanel>(host, theme);
  }
  // The widgets go before the panel whose handlers they call.
  ~LonePanel() { host.destroy(); }
  LonePanel(const LonePanel&) = delete;
  LonePanel& operator=(const LonePanel&) = delete;

  ThemeSwitch theme;
  tk::Widget host;
  std::unique_ptr<SettingsPanel> panel;
};

TEST_F(SettingsPanelTest, TheRequestIsTypedAndReadsOnlyTheChosenModesInput) {
  LonePanel lone(app());
  update();
  const SettingsPanel& panel = *lone.panel;
  struct Case {
    const char* mode;
    const char* format;
    const char* chroma;
    CompressionMode want_mode;
    CompressionParams want;
  };
  const Case cases[] = {
      {"auto",
       "JPEG",
       "4:2:0 (kecil)",
       CompressionMode::Auto,
       {{}, 85, {}, Chroma::Subsampled420, OutputFormat::Jpeg}},
      {"size",
       "JPEG",
       "4:4:4 (terbaik)",
       CompressionMode::Size,
       {250, 85, {}, Chroma::Full444, OutputFormat::Jpeg}},
      {"quality",
       "JPEG",
       "4:2:0 (kecil)",
       CompressionMode::Quality,
       {{}, 40, {}, Chroma::Subsampled420, OutputFormat::Jpeg}},
      {"dimension",
       "PNG",
       "4:4:4 (terbaik)",
       CompressionMode::Dimension,
       {{}, 85, 1280, Chroma::Full444, OutputFormat::Png}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // Every input holds a value; only the chosen mode's one may be read.
    for (const tk::Widget& e : {part("target_entry"), part("dim_entry")}) e.configure("-state", "normal");
    part("target_entry").call("delete", 0, "end");
    part("target_entry").call("insert", 0, " 250 ");
    part("dim_entry").call("delete", 0, "end");
    part("dim_entry").call("insert", 0, "1280");
    test::set_widget_var(root(), "quality_scale", "-variable", 40);
    test::set_widget_var(root(), "output_format_combo", "-textvariable", c.format);
    tcl("event", "generate", part("output_format_combo"), "<<ComboboxSelected>>");
    test::set_widget_var(root(), "subsampling_combo", "-textvariable", c.chroma);
    choose_mode(c.mode);
    const CompressionParams got = panel.compression_request();
    EXPECT_EQ(got.target_size_kb, c.want.target_size_kb);
    EXPECT_EQ(got.quality, c.want.quality);
    EXPECT_EQ(got.max_dimension, c.want.max_dimension);
    EXPECT_EQ(got.output_format, c.want.output_format);
    EXPECT_EQ(got.subsampling, c.want.subsampling);
    // The remembered choices are the same typed values; the mode is read as one.
    const SavedChoices saved = panel.choices();
    EXPECT_EQ(saved.mode, c.want_mode);
    EXPECT_EQ(saved.output_format, c.want.output_format);
    EXPECT_EQ(saved.chroma, c.want.subsampling);
    EXPECT_EQ(panel.output_format(), c.want.output_format);
    EXPECT_EQ(panel.quality(), 40);
  }
  // A refused value names the problem; nothing else is read.
  // The last case chose PNG, which has no target size: JPEG first, as a user must.
  test::set_widget_var(root(), "output_format_combo", "-textvariable", "JPEG");
  tcl("event", "generate", part("output_format_combo"), "<<ComboboxSelected>>");
  choose_mode("size");
  part("target_entry").call("delete", 0, "end");
  part("target_entry").call("insert", 0, "0");
  EXPECT_THROW(panel.compression_request(), InvalidValueError);
}

// In the window, a refused value is the user's to correct: its message shows and nothing starts.
TEST_F(SettingsPanelTest, ARefusedValueShowsItsMessageAndStartsNothing) {
  build();
  const std::string before = part("status_label").cget_str("-text");
  choose_mode("size");
  part("target_entry").call("delete", 0, "end");
  part("target_entry").call("insert", 0, "0");
  click("compress_btn");
  update();
  const auto boxes = dialogs().calls("tk_messageBox");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(test::DialogStubs::option(boxes[0], "-message"), "Target harus > 0 KB");
  EXPECT_EQ(part("status_label").cget_str("-text"), before);
}

TEST_F(SettingsPanelTest, PngAllowsOnlyAutoAndDimension) {
  struct Case {
    std::string mode;
    std::string mode_after_png;
  };
  build();
  for (const Case& c : {Case{"size", "auto"}, Case{"quality", "auto"}, Case{"dimension", "dimension"},
                        Case{"auto", "auto"}}) {
    SCOPED_TRACE(c.mode);
    choose_mode(c.mode);
    ASSERT_EQ(saved_mode(), c.mode);
    choose(part("output_format_combo"), "PNG");
    EXPECT_EQ(test::widget_var(root(), "output_format_combo", "-textvariable"), "PNG");
    EXPECT_EQ(state(part("subsampling_combo")), "disabled");
    EXPECT_EQ(test::widget_var(root(), "subsampling_combo", "-textvariable"), "4:2:0 (kecil)");
    EXPECT_EQ(saved_mode(), c.mode_after_png);
    EXPECT_EQ(selected_chips(), std::vector<std::string>{c.mode_after_png});
    EXPECT_EQ(shown_row(), c.mode_after_png == "auto" ? "" : c.mode_after_png);
    for (const std::string& mode : MODES) {
      const bool restricted = mode == "size" || mode == "quality";
      EXPECT_EQ(enabled(chip(mode)), !restricted) << mode;
      // A disabled chip dims its glyph and text to the palette's faintest text colour.
      if (restricted) {
        for (const char* part_name : {"icon", "text"})
          EXPECT_EQ(chip(mode).child(part_name).cget_str("-fg"), palette().fg3) << mode << " " << part_name;
      }
    }
    EXPECT_TRUE(std::regex_search(preview(), std::regex(R"(\.png$)"))) << preview();

    // A click on a disabled chip changes nothing.
    choose_mode("size");
    choose_mode("quality");
    EXPECT_EQ(saved_mode(), c.mode_after_png);
    EXPECT_EQ(shown_row(), c.mode_after_png == "auto" ? "" : c.mode_after_png);

    // Back to JPEG: everything enabled again, the mode stays where PNG left it.
    choose(part("output_format_combo"), "JPEG");
    EXPECT_EQ(state(part("subsampling_combo")), "readonly");
    for (const std::string& mode : MODES) EXPECT_TRUE(enabled(chip(mode))) << mode;
    EXPECT_EQ(saved_mode(), c.mode_after_png);
    EXPECT_TRUE(std::regex_search(preview(), std::regex(R"(\.jpg$)"))) << preview();
    EXPECT_EQ(save_proposal().second, ".jpg");
  }
}

TEST_F(SettingsPanelTest, NamePreviewFollowsTheNamingFormat) {
  build();
  const std::vector<std::pair<std::string, std::string>> formats = {
      {"YYYYMMDD-HHMMSS", R"(Preview: \d{8}-\d{6}\.jpg)"},
      {"DD-MM-YYYY HH-MM", R"(Preview: \d\d-\d\d-\d{4} \d\d-\d\d\.jpg)"},
      {"Custom", R"(Preview: foto_saya\.jpg)"},
      {"DDMMYYYY-HHMMSS", R"(Preview: \d{8}-\d{6}\.jpg)"},
  };
  for (const auto& [format, pattern] : formats) {
    choose(part("format_combo"), format);
    EXPECT_TRUE(std::regex_match(preview(), std::regex(pattern))) << format << ": " << preview();
    EXPECT_EQ(state(part("custom_entry")), format == "Custom" ? "normal" : "disabled") << format;
    EXPECT_EQ(text(part("custom_entry")), "foto_saya") << format;
  }
  choose(part("output_format_combo"), "PNG");
  EXPECT_TRUE(std::regex_match(preview(), std::regex(R"(Preview: \d{8}-\d{6}\.png)"))) << preview();
  EXPECT_EQ(save_proposal().second, ".png");

  // Choosing the format already chosen runs the handler again.
  part("name_preview").child("text").configure("-text", "stale");
  choose(part("format_combo"), "DDMMYYYY-HHMMSS");
  EXPECT_TRUE(std::regex_match(preview(), std::regex(R"(Preview: \d{8}-\d{6}\.png)"))) << preview();
  const auto [name, ext] = save_proposal();
  EXPECT_EQ(ext, ".png");
  ASSERT_TRUE(name.ends_with(".png")) << name;
  EXPECT_TRUE(std::regex_match(name.substr(0, name.size() - 4), STAMP_DDMMYYYY)) << name;
}

TEST_F(SettingsPanelTest, CustomNamesInThePreviewAndTheSaveProposal) {
  build();
  choose(part("format_combo"), "Custom");
  ASSERT_EQ(state(part("custom_entry")), "normal");
  EXPECT_EQ(preview(), "Preview: foto_saya.jpg");
  EXPECT_EQ(save_proposal().first, "foto_saya.jpg");

  struct Case {
    std::string typed;
    std::string preview_base;  // empty: a timestamp
    std::string filename;
  };
  const Case cases[] = {
      {"liburan", "liburan", "liburan"},
      {"  a/b:c?d*e  ", "a-b-c-d-e", "a-b-c-d-e"},
      {"x<y>z|\"w\\", "x-y-z--w-", "x-y-z--w-"},
      {"", "", "foto"},
      {"   ", "", "foto"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("[" + c.typed + "]");
    part("custom_entry").call("delete", 0, "end");
    part("custom_entry").call("insert", 0, c.typed);
    choose(part("format_combo"), "Custom");
    if (c.preview_base.empty())
      EXPECT_TRUE(std::regex_match(preview(), std::regex(R"(Preview: \d{8}-\d{6}\.jpg)"))) << preview();
    else EXPECT_EQ(preview(), "Preview: " + c.preview_base + ".jpg");
    EXPECT_EQ(save_proposal().first, c.filename + ".jpg");
  }
}

TEST_F(SettingsPanelTest, TypingDoesNotRefreshThePreview) {
  build();
  choose(part("format_combo"), "Custom");
  ASSERT_EQ(preview(), "Preview: foto_saya.jpg");
  realize(part("custom_entry"));
  tcl("focus", "-force", part("custom_entry"));
  part("custom_entry").call("icursor", "end");
  for (const char* key : {"x", "y"})
    tcl("event", "generate", part("custom_entry"), "<KeyPress>", "-keysym", key);
  update();
  EXPECT_EQ(text(part("custom_entry")), "foto_sayaxy");
  EXPECT_EQ(preview(), "Preview: foto_saya.jpg");
  EXPECT_EQ(save_proposal().first, "foto_sayaxy.jpg");

  // Leaving "Custom" disables the field and keeps its text; coming back enables it again.
  choose(part("format_combo"), "YYYYMMDD-HHMMSS");
  EXPECT_EQ(state(part("custom_entry")), "disabled");
  EXPECT_EQ(text(part("custom_entry")), "foto_sayaxy");
  choose(part("format_combo"), "Custom");
  EXPECT_EQ(state(part("custom_entry")), "normal");
  EXPECT_EQ(preview(), "Preview: foto_sayaxy.jpg");
}

// A saved settings file and what the panel shows from it; one window per case.
struct SavedCase {
  const char* name;
  const char* json;
  std::string format, subsampling, mode;
};

void PrintTo(const SavedCase& c, std::ostream* os) { *os << c.json; }

class SavedChoicesTest : public SettingsPanelTest, public ::testing::WithParamInterface<SavedCase> {};

TEST_P(SavedChoicesTest, AreRestored) {
  const SavedCase& c = GetParam();
  SCOPED_TRACE(c.json);
  write_settings(c.json);
  build();
  EXPECT_EQ(test::widget_var(root(), "output_format_combo", "-textvariable"), c.format);
  EXPECT_EQ(test::widget_var(root(), "subsampling_combo", "-textvariable"), c.subsampling);
  EXPECT_EQ(selected_chips(), std::vector<std::string>{c.mode});
  EXPECT_EQ(shown_row(), c.mode == "auto" ? "" : c.mode);
  EXPECT_EQ(enabled_input(), c.mode == "auto" ? "" : c.mode);
  const bool png = c.format == "PNG";
  EXPECT_EQ(state(part("subsampling_combo")), png ? "disabled" : "readonly");
  EXPECT_EQ(enabled(chip("size")), !png);
  EXPECT_EQ(enabled(chip("quality")), !png);
  // As built, before any theme switch: a chip PNG turns off shows its text in the faintest colour.
  for (const char* mode : {"size", "quality"})
    EXPECT_EQ(chip(mode).child("text").cget_str("-fg") == palette().fg3, png) << mode;
  EXPECT_TRUE(std::regex_search(preview(), std::regex(png ? R"(\.png$)" : R"(\.jpg$)"))) << preview();
  EXPECT_EQ(saved_mode(), c.mode);
}

INSTANTIATE_TEST_SUITE_P(
    Files, SavedChoicesTest,
    ::testing::Values(
        SavedCase{"PngQuality", R"({"output_format": "PNG", "mode": "quality"})", "PNG", "4:2:0 (kecil)",
                  "auto"},
        SavedCase{"PngSize", R"({"output_format": "PNG", "mode": "size"})", "PNG", "4:2:0 (kecil)", "auto"},
        SavedCase{"PngDimension", R"({"output_format": "PNG", "mode": "dimension"})", "PNG", "4:2:0 (kecil)",
                  "dimension"},
        SavedCase{"JpegFullChromaSize",
                  R"j({"output_format": "JPEG", "subsampling": "4:4:4 (terbaik)", "mode": "size"})j", "JPEG",
                  "4:4:4 (terbaik)", "size"},
        SavedCase{"QualityOnly", R"({"mode": "quality"})", "JPEG", "4:2:0 (kecil)", "quality"},
        SavedCase{"UnknownValues", R"({"output_format": "WEBP", "subsampling": "2", "mode": "bogus"})",
                  "JPEG", "4:2:0 (kecil)", "auto"}),
    [](const ::testing::TestParamInfo<SavedCase>& param_info) { return std::string(param_info.param.name); });
