// The settings panel: modes, output format, file name and the responsive columns.
#include "views/ui_settings_panel.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "config/app_config.h"
#include "models/kavro_errors.h"
#include "util/text_util.h"
#include "views/kavro_icons.h"

#include "views/ui_fonts.h"

namespace kavro {

namespace {

// Builds the panel's widgets and turns what the user picks into typed compression parameters and a
// proposed file name. The choices live in Tk variables shared with the chips and boxes, and
// handlers bring the chips, the mode row and the name preview in line with them. Code that sets a
// variable itself must run the handler too, as set_target_size and apply_saved do. The parts are
// built first, then on_output_format_change runs once over all of them. Column layout and row
// height wait for idle time, since they need measured sizes.
struct ChipSpec {
  const char* text;
  const char* icon;
  const char* value;
};
// Listed in display order. The value goes into mode_var_ and is read back with parse_mode, so a
// text that parse_mode does not know would make mode() answer Auto.
constexpr ChipSpec CHIPS[] = {
    {"Auto", "gear", "auto"},
    {"Target", "target", "size"},
    {"Manual", "wrench", "quality"},
    {"Dimensi", "ruler", "dimension"},
};

struct Preset {
  const char* text;
  int kb;
};
// The number is what a click writes into the target field, in KB; 1MB counts as 1024 there.
constexpr Preset PRESETS[] = {{"100KB", 100}, {"200KB", 200}, {"500KB", 500}, {"1MB", 1024}};

// Below these root widths the columns stack, and the stacked chips go two to a row.
constexpr int STACK_BELOW = 880;
constexpr int TWO_CHIPS_BELOW = 620;

// A whole number from ASCII digits only; a number too large for an int is saturated.
std::optional<int> parse_digits(const std::string& text) {
  // An empty field is no number, so the caller reports it instead of taking it as 0.
  if (text.empty()) return std::nullopt;
  long long v = 0;
  for (char c : text) {
    // Signs and decimal points fail here too: "-5" and "1.5" give no number at all, so of the
    // typed values only zero reaches the callers' "> 0" check.
    if (c < '0' || c > '9') return std::nullopt;
    // Capping at each digit keeps v * 10 + 9 well inside long long however long the text is;
    // "2147483648" ends as 2147483647.
    v = std::min<long long>(v * 10 + (c - '0'), INT_MAX);
  }
  return static_cast<int>(v);
}

// A text field of the panel. A disabled entry keeps its normal background (the toolkit's own is a
// light grey) and dims its text, both in colours the theme switch maps.
tk::Widget entry(const tk::Widget& parent, std::string_view name, const Palette& t, int width) {
  return parent.create_named("entry", name, "-font", ui_font(10), "-background", t.bg, "-foreground", t.fg,
                             "-relief", "flat", "-insertbackground", t.accent, "-width", width,
                             "-disabledbackground", "", "-disabledforeground", t.fg3);
}

// A number field of a mode row, disabled until its mode is chosen.
tk::Widget number_entry(const tk::Widget& row, std::string_view name, const Palette& t, const char* initial) {
  tk::Widget field = entry(row, name, t, 10);
  field.pack("-side", "left");
  // The text goes in before the field is disabled, because a disabled Tk entry ignores insert.
  field.call("insert", 0, initial);
  field.configure("-state", "disabled");
  return field;
}

// The icon and caption at the start of a row.
void row_caption(const tk::Widget& row, const Palette& t, const char* icon, const char* text) {
  // Packed to the left like the inputs, so a row must make its caption before the field it names;
  // pack places them in the order of the calls.
  tk::Widget caption = icon_label(row, icon, text, t.fg3, t.bg2, ui_font(9), 15, {}, {}, 5).first;
  caption.pack("-side", "left", "-padx", tk::list(0, 6));
}

// The width, in characters "0" wide, of a combobox that shows the widest of `labels` whole.
int combo_width(tk::Interp& interp, const std::vector<std::string>& labels) {
  // This must be the font the combobox itself gets, or the measured widths do not fit what it
  // draws.
  const tk::List font = ui_font(9);
  int char_w = interp.call("font", "measure", font, "0").to_int();
  int widest = 0;
  for (const std::string& label : labels)
    widest = std::max(widest, interp.call("font", "measure", font, label).to_int());
  // Guards the division below against a font that reports no width for "0".
  if (char_w == 0) char_w = 1;
  // The division rounds down; the 4 extra characters cover the lost remainder and the box's arrow.
  // With a widest label of 130 pixels and a "0" of 7, 130 / 7 gives 18 and the width is 22.
  return widest / char_w + 4;
}

}  // namespace

// The theme switch is kept by reference and read again in later events, so it must outlive the
// panel. The event callbacks capture this, which is why the panel can't be copied.
SettingsPanel::SettingsPanel(const tk::Widget& parent, const ThemeSwitch& theme)
    : interp_(parent.interp()), root_(tk::root(parent.interp())), theme_(theme) {
  create_settings(parent);
}

void SettingsPanel::create_settings(const tk::Widget& parent) {
  const std::string_view bg2 = theme_.palette().bg2;

  tk::Widget container = parent.create("frame", "-background", bg2);
  container.grid("-row", 0, "-column", 0, "-sticky", "nsew", "-padx", tk::list(0, 6));
  tk::Widget inner = container.create("frame", "-background", bg2);
  inner.pack("-fill", "both", "-expand", true, "-padx", 12, "-pady", 10);

  settings_cols_ = inner.create_named("frame", "settings_cols", "-background", bg2);
  settings_cols_.pack("-fill", "x");
  settings_left_ = settings_cols_.create_named("frame", "settings_left", "-background", bg2);
  // This side-by-side packing is repeated in _on_settings_cols_configure for wide windows; a
  // change to the options belongs in both places.
  settings_left_.pack("-side", "left", "-fill", "x", "-expand", true, "-anchor", "n");
  settings_right_ = settings_cols_.create_named("frame", "settings_right", "-background", bg2);
  settings_right_.pack("-side", "right", "-fill", "y", "-anchor", "n", "-padx", tk::list(14, 0));

  // The builders put their widgets into the columns made above, so those must exist first. The
  // chips come before the mode rows because both are packed from the top of the left column.
  build_mode_chips();
  build_output();
  build_mode_rows();

  // The responsive rule decides from the first real width on.
  cols_stacked_.reset();
  settings_cols_.bind("<Configure>", [this] { _on_settings_cols_configure(); });

  build_name_row(inner);

  // Setting up the variables raises no selection event, so the first pass is made by hand. It
  // comes after build_name_row because it also writes the preview label and reads the name format.
  on_output_format_change();
  // Covers the case where the window already has its size; if it is still unmeasured, the handler
  // returns and the <Configure> binding does the work later.
  cols_job_ = interp_.schedule_idle([this] { _on_settings_cols_configure(); });
}

// Left column: the mode title and the chips.
void SettingsPanel::build_mode_chips() {
  const Palette& t = theme_.palette();
  tk::Widget mode_title =
      icon_label(settings_left_, "target", "Mode Kompresi", t.fg, t.bg2, ui_font(10, "bold")).first;
  mode_title.pack("-anchor", "w", "-pady", tk::list(0, 4));
  mode_frame_ = settings_left_.create_named("frame", "mode_frame", "-background", t.bg2);
  mode_frame_.pack("-anchor", "w");

  // The variable has to exist before the chips, which take it by reference.
  mode_var_.emplace(interp_, "auto");
  mode_chips_.clear();
  ModeChipOptions chip_opt;
  chip_opt.size = 15;
  chip_opt.padx = 10;
  chip_opt.pady = 5;
  chip_opt.fg_disabled = t.fg3;
  for (const ChipSpec& c : CHIPS) {
    chip_opt.name = "mode_" + std::string(c.value);
    mode_chips_.push_back(std::make_unique<ModeChip>(
        mode_frame_, c.text, c.icon, c.value, *mode_var_, [this] { _on_mode_select(); }, t.bg3, t.accent,
        t.fg2, t.on_accent, VectorIcon::GOLD, chip_opt));
  }
  // Starts with one row of four, the arrangement for wide windows; the width handler regrids if
  // the real width calls for two to a row.
  _layout_chips(4);
}

// Right column: output format and chroma subsampling.
void SettingsPanel::build_output() {
  const Palette& t = theme_.palette();
  tk::Widget out_title =
      icon_label(settings_right_, "camera", "Format & Kroma", t.fg, t.bg2, ui_font(10, "bold")).first;
  out_title.pack("-anchor", "w", "-pady", tk::list(0, 4));

  tk::Widget fmt_row = settings_right_.create("frame", "-background", t.bg2);
  fmt_row.pack("-anchor", "w", "-pady", tk::list(0, 6));
  row_caption(fmt_row, t, "image", "Format:");
  output_format_var_.emplace(interp_, AppConfig::DEFAULT_OUTPUT_FORMAT);
  output_format_combo_ = fmt_row.create_named(
      "ttk::combobox", "output_format_combo", "-textvariable", *output_format_var_, "-values",
      tk::List::of(AppConfig::OUTPUT_FORMATS), "-font", ui_font(9), "-state", "readonly", "-width", 6);
  output_format_combo_.pack("-side", "left");
  // The event comes from a pick by the user, not from setting the variable in code, so apply_saved
  // calls the handler itself.
  output_format_combo_.bind("<<ComboboxSelected>>", [this] { on_output_format_change(); });

  tk::Widget kroma_row = settings_right_.create("frame", "-background", t.bg2);
  kroma_row.pack("-anchor", "w");
  row_caption(kroma_row, t, "view", "Kroma:");
  subsampling_var_.emplace(interp_, AppConfig::DEFAULT_SUBSAMPLING);
  tk::List chroma_labels;
  // The box holds the labels alone; the matching value is looked up by label when a request or the
  // saved choices are put together.
  for (const auto& [label, value] : AppConfig::SUBSAMPLING_OPTIONS) chroma_labels.add(label);
  subsampling_combo_ = kroma_row.create_named("ttk::combobox", "subsampling_combo", "-textvariable",
                                              *subsampling_var_, "-values", chroma_labels, "-font",
                                              ui_font(9), "-state", "readonly", "-width", 16);
  subsampling_combo_.pack("-side", "left");
  theme_._style_combobox_states();
}

// The per-mode rows under the chips; all hidden and disabled until a mode shows one.
void SettingsPanel::build_mode_rows() {
  const Palette& t = theme_.palette();
  settings_frame_ = settings_left_.create_named("frame", "settings_frame", "-background", t.bg2);
  settings_frame_.pack("-fill", "x", "-pady", tk::list(6, 0));

  size_frame_ = settings_frame_.create_named("frame", "size_frame", "-background", t.bg2);
  row_caption(size_frame_, t, "target", "Target (KB):");
  target_entry_ = number_entry(size_frame_, "target_entry", t, "100");
  for (const Preset& p : PRESETS) {
    const int kb = p.kb;
    tk::Widget button =
        size_frame_.create("button", "-text", p.text, "-font", ui_font(8), "-background", t.bg3,
                           "-foreground", t.fg2, "-activebackground", t.bg4, "-activeforeground", t.fg2,
                           "-padx", 8, "-pady", 2, "-relief", "flat", "-cursor", "hand2");
    // kb is captured by value, so the button keeps its own preset after the loop has moved on.
    button.configure("-command", button.callback([this, kb] { set_target_size(kb); }));
    button.pack("-side", "left", "-padx", tk::list(4, 0));
    // X11 draws a button under the pointer in its active colours, so the hover colour goes into
    // those as well; the text keeps its resting colour. Both are read at event time: the theme
    // switch's colour map would otherwise leave other roles' colours in the active options.
    button.bind("<Enter>", [this, button] {
      const Palette& now = theme_.palette();
      button.configure("-background", now.bg4, "-activebackground", now.bg4, "-activeforeground", now.fg2);
    });
    // The active colours may stay as they are, since the next <Enter> sets them again from the
    // current palette.
    button.bind("<Leave>", [this, button] { button.configure("-background", theme_.palette().bg3); });
  }

  quality_frame_ = settings_frame_.create_named("frame", "quality_frame", "-background", t.bg2);
  row_caption(quality_frame_, t, "wrench", "Kualitas:");
  // The start value must agree with the label's "85%" below: the label is rewritten by the
  // slider's command, which does not run at start.
  quality_var_.emplace(interp_, 85);
  quality_scale_ =
      quality_frame_.create_named("ttk::scale", "quality_scale", "-from", 10, "-to", 100, "-variable",
                                  *quality_var_, "-orient", "horizontal", "-length", 120);
  quality_scale_.pack("-side", "left", "-padx", 5);
  quality_scale_.configure("-state", "disabled");
  quality_label_ =
      quality_frame_.create_named("label", "quality_label", "-text", "85%", "-font", ui_font(9, "bold"),
                                  "-foreground", t.success, "-background", t.bg2);
  quality_label_.pack("-side", "left", "-padx", 5);
  // The slider reports its position only once the label exists.
  quality_scale_.configure("-command",
                           quality_scale_.callback([this](tk::Call& call) { update_quality(call.str(0)); }));

  dimension_frame_ = settings_frame_.create_named("frame", "dimension_frame", "-background", t.bg2);
  row_caption(dimension_frame_, t, "ruler", "Max Dimensi:");
  dim_entry_ = number_entry(dimension_frame_, "dim_entry", t, "1920");

  // The rows have no requested height until Tk has laid out their children, so the measuring waits
  // until the interpreter is idle.
  lock_job_ = interp_.schedule_idle([this] { _lock_settings_row_height(); });
}

// The file-name row and its preview, across the whole panel.
void SettingsPanel::build_name_row(const tk::Widget& inner) {
  const Palette& t = theme_.palette();
  // A frame one pixel high serves as the dividing line.
  tk::Widget rule = inner.create("frame", "-height", 1, "-background", t.border);
  rule.pack("-fill", "x", "-pady", 8);
  tk::Widget fmt_title =
      icon_label(inner, "document", "Format Nama File", t.fg, t.bg2, ui_font(10, "bold")).first;
  fmt_title.pack("-anchor", "w", "-pady", tk::list(0, 4));
  tk::Widget format_frame = inner.create("frame", "-background", t.bg2);
  format_frame.pack("-fill", "x");

  name_format_var_.emplace(interp_, AppConfig::DEFAULT_NAME_FORMAT);
  tk::List name_values;
  std::vector<std::string> labels;
  // The labels are collected twice: as the list the box offers, and as plain strings for
  // combo_width, so that the longest one fits.
  for (const auto& [label, pattern] : AppConfig::NAME_FORMATS) {
    name_values.add(label);
    labels.push_back(label);
  }
  format_combo_ = format_frame.create_named("ttk::combobox", "format_combo", "-textvariable",
                                            *name_format_var_, "-values", name_values, "-font", ui_font(9),
                                            "-state", "readonly", "-width", combo_width(interp_, labels));
  format_combo_.pack("-side", "left", "-padx", tk::list(0, 10));
  format_combo_.bind("<<ComboboxSelected>>", [this] { on_format_change(); });

  custom_frame_ = format_frame.create_named("frame", "custom_frame", "-background", t.bg2);
  custom_frame_.pack("-side", "left");
  tk::Widget custom_caption = custom_frame_.create("label", "-text", "Nama Custom:", "-font", ui_font(9),
                                                   "-foreground", t.fg3, "-background", t.bg2);
  custom_caption.pack("-side", "left", "-padx", tk::list(0, 5));
  custom_entry_ = entry(custom_frame_, "custom_entry", t, 16);
  custom_entry_.pack("-side", "left");
  custom_entry_.call("insert", 0, "foto_saya");
  // on_format_change opens the field when the format is "Custom".
  custom_entry_.configure("-state", "disabled");

  auto [preview_row, preview_text] =
      icon_label(inner, "tag", "Preview: -", t.fg3, t.bg2, ui_font(9), 15, {}, {}, 5, "name_preview");
  preview_row.pack("-anchor", "w", "-pady", tk::list(4, 0));
  name_preview_label_ = preview_text;
}

// Fills the grid row by row. With n = 2, index 2 (Manual) goes to row 2 / 2 = 1, column 2 % 2 = 0.
// n must be above 0. The count is remembered so that the width handler can skip a regrid that
// would change nothing.
void SettingsPanel::_layout_chips(int n) {
  chip_cols_ = n;
  for (std::size_t i = 0; i < mode_chips_.size(); ++i) {
    const int index = static_cast<int>(i);
    mode_chips_[i]->grid_forget();
    mode_chips_[i]->grid("-row", index / n, "-column", index % n, "-sticky", "w", "-padx", tk::list(0, 8),
                         "-pady", tk::list(0, 6));
  }
}

// Runs at idle time and on every size change of the columns' frame. Repacking can itself change
// that size and bring a new event, so widgets are moved only when the arrangement differs from the
// remembered one.
void SettingsPanel::_on_settings_cols_configure() {
  if (settings_cols_.empty()) return;
  const int width = root_.winfo_int("width");
  // Tk reports a width of 1 for a window not laid out yet; deciding on that would stack the
  // columns for no reason.
  if (width <= 1) return;
  const bool stacked = width < STACK_BELOW;
  // An absent value means nothing has been decided yet, so the first real width packs the columns
  // in either case.
  if (!cols_stacked_ || *cols_stacked_ != stacked) {
    cols_stacked_ = stacked;
    // Both columns are taken out first because pack keeps options that a later call leaves out.
    // Without this the stacked columns would keep the wide layout's settings, such as the right
    // column's left padding of 14.
    settings_left_.pack_forget();
    settings_right_.pack_forget();
    if (stacked) {
      settings_left_.pack("-side", "top", "-fill", "x");
      settings_right_.pack("-side", "top", "-fill", "x", "-pady", tk::list(10, 0));
    } else {
      settings_left_.pack("-side", "left", "-fill", "x", "-expand", true, "-anchor", "n");
      settings_right_.pack("-side", "right", "-fill", "y", "-anchor", "n", "-padx", tk::list(14, 0));
    }
  }
  // Both limits are exclusive: at 880 the columns stand side by side with four chips in a row, at
  // 879 they stack but keep four, and at 619 the chips go two to a row.
  const int per_row = stacked && width < TWO_CHIPS_BELOW ? 2 : 4;
  if (!chip_cols_ || *chip_cols_ != per_row) _layout_chips(per_row);
}

void SettingsPanel::on_format_change() {
  custom_entry_.configure("-state", name_format_var_->get() == "Custom" ? "normal" : "disabled");
  update_name_preview();
}

// Serves the user's pick, the end of construction and apply_saved. It reads the format from its
// variable, so that must be set before the call.
void SettingsPanel::on_output_format_change() {
  // PNG output has no quality: the target-size and manual-quality modes are off for it.
  auto needs_quality = [](CompressionMode m) {
    return m == CompressionMode::Size || m == CompressionMode::Quality;
  };
  const bool png = output_format() == OutputFormat::Png;
  subsampling_combo_.configure("-state", png ? "disabled" : "readonly");
  for (const auto& chip : mode_chips_) {
    // Chips of the other modes are not touched here, so Auto and Dimensi keep their state under
    // PNG.
    const std::optional<CompressionMode> chip_mode = parse_mode(chip->value);
    if (chip_mode && needs_quality(*chip_mode)) chip->set_enabled(!png);
  }
  // The chosen mode has just been switched off, so the choice falls back to Auto, and the chips
  // and the row follow. Going back to JPEG enables the chips again but does not bring the earlier
  // mode back.
  if (png && needs_quality(mode())) {
    mode_var_->set(mode_text(CompressionMode::Auto));
    _on_mode_select();
  }
  // The extension in the preview depends on the output format, so it is rewritten even when the
  // mode stays.
  update_name_preview();
}

void SettingsPanel::update_name_preview() {
  const std::string format = name_format_var_->get();
  std::optional<std::string> custom;
  // The field is read for "Custom" alone; for the other formats AppConfig gets no custom text.
  if (format == "Custom") custom = custom_entry_.call("get").str();
  const std::string base = AppConfig::get_filename(format, custom);
  name_preview_label_.configure("-text", "Preview: " + base + "." + _current_ext());
}

// Custom text is trimmed here and a blank one is replaced, so saving has a name to propose: "
// liburan " gives "liburan", and "   " gives "foto".
std::string SettingsPanel::get_filename() const {
  const std::string format = name_format_var_->get();
  std::optional<std::string> custom;
  if (format == "Custom") {
    custom = strip_space(custom_entry_.call("get").str());
    if (custom->empty()) custom = "foto";
  }
  return AppConfig::get_filename(format, custom);
}

std::string SettingsPanel::_current_ext() const {
  return AppConfig::output_extension(output_format_var_->get());
}

void SettingsPanel::_on_mode_select() {
  // All chips are redrawn, since the one that lost the choice must change as well as the one that
  // gained it.
  for (const auto& chip : mode_chips_) chip->refresh();
  toggle_mode();
}

// Closes all three rows and their inputs first, then opens the one for the chosen mode. No record
// of the previous mode is needed, and calling it twice gives the same result.
void SettingsPanel::toggle_mode() {
  const CompressionMode chosen = mode();
  size_frame_.pack_forget();
  quality_frame_.pack_forget();
  dimension_frame_.pack_forget();
  target_entry_.configure("-state", "disabled");
  quality_scale_.configure("-state", "disabled");
  dim_entry_.configure("-state", "disabled");
  // Both stay null for Auto, which has no input of its own; otherwise they point at members and
  // own nothing.
  const tk::Widget* row = nullptr;
  const tk::Widget* input = nullptr;
  switch (chosen) {
    case CompressionMode::Size:
      row = &size_frame_;
      input = &target_entry_;
      break;
    case CompressionMode::Quality:
      row = &quality_frame_;
      input = &quality_scale_;
      break;
    case CompressionMode::Dimension:
      row = &dimension_frame_;
      input = &dim_entry_;
      break;
    case CompressionMode::Auto: break;
  }
  if (row) {
    row->pack("-side", "left", "-padx", tk::list(0, 15));
    input->configure("-state", "normal");
  }
  // Runs for Auto as well, so the area keeps its height when no row is shown and the widgets below
  // do not jump.
  _lock_settings_row_height();
}

// Takes the tallest of the three rows, shown or not: Tk works out a frame's requested height from
// its children even while the frame is hidden. Rows of 26, 30 and 28 pixels fix the area at 30.
void SettingsPanel::_lock_settings_row_height() {
  int height = 0;
  for (const tk::Widget* row : {&size_frame_, &quality_frame_, &dimension_frame_})
    height = std::max(height, row->winfo_int("reqheight"));
  // A height of 1 or less means the rows have not been measured yet; the frame then goes on sizing
  // itself.
  if (height > 1) {
    settings_frame_.configure("-height", height);
    // With propagation on, the frame would shrink to the row packed in it and ignore the height
    // just set.
    interp_.call("pack", "propagate", settings_frame_, false);
  }
}

// The slider hands over its position as text that may have a fraction. The fraction is cut off,
// not rounded, so "72.8" shows as "72%".
void SettingsPanel::update_quality(const std::string& position) {
  const double value = tk::Obj::string(position).to_double();
  quality_label_.configure("-text", std::to_string(static_cast<long long>(std::trunc(value))) + "%");
}

// The mode is chosen before the number is written because toggle_mode enables the field, and a
// disabled Tk entry ignores both delete and insert.
void SettingsPanel::set_target_size(int kb) {
  mode_var_->set(mode_text(CompressionMode::Size));
  // Setting the variable from code does not run the chips' callback, so it is called here.
  _on_mode_select();
  target_entry_.call("delete", 0, "end");
  target_entry_.call("insert", 0, std::to_string(kb));
}

// ---- What the panel hands on ---------------------------------------------------------------

CompressionMode SettingsPanel::mode() const {
  // A value outside the four modes shows no row and reads like "auto".
  return parse_mode(mode_var_->get()).value_or(CompressionMode::Auto);
}

// The comparison ignores ASCII case, and a text other than PNG counts as JPEG.
OutputFormat SettingsPanel::output_format() const {
  return ascii_upper(output_format_var_->get()) == "PNG" ? OutputFormat::Png : OutputFormat::Jpeg;
}

int SettingsPanel::quality() const { return quality_var_->get(); }

CompressionParams SettingsPanel::compression_request() const {
  // Just the number of the chosen mode is filled in; the others keep their initial values, and
  // under Auto all of them do.
  CompressionParams request;
  switch (mode()) {
    case CompressionMode::Size: {
      // Text such as "", "12a" or "-5" gives the first message and "0" the second; " 200 " is
      // trimmed and passes as 200.
      const auto v = parse_digits(strip_space(target_entry_.call("get").str()));
      if (!v) throw InvalidValueError("Target harus berupa angka (KB)");
      if (*v <= 0) throw InvalidValueError("Target harus > 0 KB");
      request.target_size_kb = *v;
      break;
    }
    case CompressionMode::Quality: request.quality = quality_var_->get(); break;
    case CompressionMode::Dimension: {
      const auto v = parse_digits(strip_space(dim_entry_.call("get").str()));
      if (!v) throw InvalidValueError("Dimensi harus berupa angka");
      if (*v <= 0) throw InvalidValueError("Dimensi harus > 0");
      request.max_dimension = *v;
      break;
    }
    case CompressionMode::Auto: break;
  }
  request.output_format = output_format();
  // The box's label is turned into its value and then into the typed chroma. This is set for PNG
  // too, although the box is disabled then.
  request.subsampling = chroma_from_value(AppConfig::subsampling_value(subsampling_var_->get()));
  return request;
}

// Reads no number field, so half-typed input can't make it throw. The numbers and the name format
// are not among the remembered choices.
SavedChoices SettingsPanel::choices() const {
  SavedChoices out;
  out.output_format = output_format();
  out.chroma = chroma_from_value(AppConfig::subsampling_value(subsampling_var_->get()));
  out.mode = mode();
  return out;
}

// All variables are set before the handlers run, because the format decides whether the saved mode
// can stand. With PNG and the target-size mode saved together, on_output_format_change moves the
// mode to Auto.
void SettingsPanel::apply_saved(std::optional<OutputFormat> format, std::optional<Chroma> chroma,
                                std::optional<CompressionMode> saved_mode) {
  if (format) output_format_var_->set(output_format_text(*format));
  if (chroma) subsampling_var_->set(chroma_label(*chroma));
  if (saved_mode) mode_var_->set(mode_text(*saved_mode));
  on_output_format_change();
  // Needed even when the format changed nothing: for a saved mode that stands, this call is what
  // redraws the chips and shows its row.
  _on_mode_select();
}

// The colours go in the same roles as in build_mode_chips, so a change there belongs here too. The
// icon's gold is the same for all themes.
void SettingsPanel::apply_theme() const {
  const Palette& t = theme_.palette();
  for (const auto& chip : mode_chips_)
    chip->set_theme(t.bg3, t.accent, t.fg2, t.on_accent, VectorIcon::GOLD, t.fg3);
}

}  // namespace kavro
