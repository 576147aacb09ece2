// The settings panel: modes, output format, file name and the responsive columns.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>

#include "views/kavro_icons.h"
#include "util/text_util.h"
#include "views/ui_fonts.h"
#include "views/kavro_responsive_ui.h"

namespace kavro {

namespace {
struct ChipSpec {
  const char* text;
  const char* icon;
  const char* value;
};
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
constexpr Preset PRESETS[] = {{"100KB", 100}, {"200KB", 200}, {"500KB", 500}, {"1MB", 1024}};

// Below these root widths the columns stack, and the stacked chips go two to a row.
constexpr int STACK_BELOW = 880;
constexpr int TWO_CHIPS_BELOW = 620;

}  // namespace

void KAVROResponsiveUI::create_settings(const tk::Widget& parent) {
  const Palette& t = *theme;
  const std::string bg2 = t.at("bg2");
  // Runs only while this window object exists; the widgets may outlive it briefly.
  const std::weak_ptr<int> alive = _alive;

  tk::Widget container = parent.create("frame", "-background", bg2);
  container.grid("-row", 0, "-column", 0, "-sticky", "nsew", "-padx", tk::list(0, 6));
  tk::Widget inner = container.create("frame", "-background", bg2);
  inner.pack("-fill", "both", "-expand", true, "-padx", 12, "-pady", 10);

  settings_cols = inner.create("frame", "-background", bg2);
  settings_cols.pack("-fill", "x");
  settings_left = settings_cols.create("frame", "-background", bg2);
  settings_left.pack("-side", "left", "-fill", "x", "-expand", true, "-anchor", "n");
  settings_right = settings_cols.create("frame", "-background", bg2);
  settings_right.pack("-side", "right", "-fill", "y", "-anchor", "n", "-padx", tk::list(14, 0));

  // Left column: the mode title and the chips.
  tk::Widget mode_title =
      icon_label(settings_left, "target", "Mode Kompresi", t.at("fg"), bg2, ui_font(10, "bold")).first;
  mode_title.pack("-anchor", "w", "-pady", tk::list(0, 4));
  mode_frame = settings_left.create("frame", "-background", bg2);
  mode_frame.pack("-anchor", "w");

  mode_var.emplace(interp, "auto");
  mode_chips.clear();
  ModeChipOptions chip_opt;
  chip_opt.size = 15;
  chip_opt.padx = 10;
  chip_opt.pady = 5;
  chip_opt.fg_disabled = t.at("fg3");
  for (const ChipSpec& c : CHIPS) {
    mode_chips.push_back(std::make_unique<ModeChip>(mode_frame, c.text, c.icon, c.value, *mode_var,
                                                    [this] { _on_mode_select(); }, t.at("bg3"), t.at("accent"),
                                                    t.at("fg2"), t.at("on_accent"), VectorIcon::GOLD, chip_opt));
  }
  _layout_chips(4);

  // Right column: output format and chroma subsampling.
  tk::Widget out_title =
      icon_label(settings_right, "camera", "Format & Kroma", t.at("fg"), bg2, ui_font(10, "bold")).first;
  out_title.pack("-anchor", "w", "-pady", tk::list(0, 4));

  tk::Widget fmt_row = settings_right.create("frame", "-background", bg2);
  fmt_row.pack("-anchor", "w", "-pady", tk::list(0, 6));
  tk::Widget fmt_caption = icon_label(fmt_row, "image", "Format:", t.at("fg3"), bg2, ui_font(9), 15, {}, {}, 5).first;
  fmt_caption.pack("-side", "left", "-padx", tk::list(0, 6));
  output_format_var.emplace(interp, config.DEFAULT_OUTPUT_FORMAT);
  output_format_combo = fmt_row.create("ttk::combobox", "-textvariable", *output_format_var, "-values",
                                       tk::List::of(config.OUTPUT_FORMATS), "-font", ui_font(9), "-state", "readonly",
                                       "-width", 6);
  output_format_combo.pack("-side", "left");
  output_format_combo.bind("<<ComboboxSelected>>", [this] { on_output_format_change(); });

  tk::Widget kroma_row = settings_right.create("frame", "-background", bg2);
  kroma_row.pack("-anchor", "w");
  tk::Widget kroma_caption = icon_label(kroma_row, "view", "Kroma:", t.at("fg3"), bg2, ui_font(9), 15, {}, {}, 5).first;
  kroma_caption.pack("-side", "left", "-padx", tk::list(0, 6));
  subsampling_var.emplace(interp, config.DEFAULT_SUBSAMPLING);
  tk::List chroma_labels;
  for (const auto& [label, value] : config.SUBSAMPLING_OPTIONS) chroma_labels.add(label);
  subsampling_combo = kroma_row.create("ttk::combobox", "-textvariable", *subsampling_var, "-values", chroma_labels,
                                       "-font", ui_font(9), "-state", "readonly", "-width", 16);
  subsampling_combo.pack("-side", "left");
  _style_combobox_states();

  // The per-mode rows under the chips; all hidden and disabled until a mode shows one.
  // A disabled entry keeps its normal background (the toolkit's own is a light grey) and dims its
  // text, both in colours the theme switch maps.
  auto entry = [&t](const tk::Widget& parent_frame, int width) {
    return parent_frame.create("entry", "-font", ui_font(10), "-background", t.at("bg"), "-foreground", t.at("fg"),
                               "-relief", "flat", "-insertbackground", t.at("accent"), "-width", width,
                               "-disabledbackground", "", "-disabledforeground", t.at("fg3"));
  };
  auto row_caption = [&t, &bg2](const tk::Widget& row, const char* icon, const char* text) {
    tk::Widget caption = icon_label(row, icon, text, t.at("fg3"), bg2, ui_font(9), 15, {}, {}, 5).first;
    caption.pack("-side", "left", "-padx", tk::list(0, 6));
  };

  settings_frame = settings_left.create("frame", "-background", bg2);
  settings_frame.pack("-fill", "x", "-pady", tk::list(6, 0));

  size_frame = settings_frame.create("frame", "-background", bg2);
  row_caption(size_frame, "target", "Target (KB):");
  target_entry = entry(size_frame, 10);
  target_entry.pack("-side", "left");
  target_entry.call("insert", 0, "100");
  target_entry.configure("-state", "disabled");
  for (const Preset& p : PRESETS) {
    const int kb = p.kb;
    tk::Widget button = size_frame.create("button", "-text", p.text, "-font", ui_font(8), "-background", t.at("bg3"),
                                          "-foreground", t.at("fg2"), "-padx", 8, "-pady", 2, "-relief", "flat",
                                          "-cursor", "hand2");
    button.configure("-command", button.callback([this, kb] { set_target_size(kb); }));
    button.pack("-side", "left", "-padx", tk::list(4, 0));
    button.bind("<Enter>", [this, button] { button.configure("-background", theme->at("bg4")); });
    button.bind("<Leave>", [this, button] { button.configure("-background", theme->at("bg3")); });
  }

  quality_frame = settings_frame.create("frame", "-background", bg2);
  row_caption(quality_frame, "wrench", "Kualitas:");
  quality_var.emplace(interp, 85);
  quality_scale = quality_frame.create("ttk::scale", "-from", 10, "-to", 100, "-variable", *quality_var, "-orient",
                                       "horizontal", "-length", 120);
  quality_scale.pack("-side", "left", "-padx", 5);
  quality_scale.configure("-state", "disabled");
  quality_label = quality_frame.create("label", "-text", "85%", "-font", ui_font(9, "bold"), "-foreground",
                                       t.at("success"), "-background", bg2);
  quality_label.pack("-side", "left", "-padx", 5);
  // The slider reports its position only once the label exists.
  quality_scale.configure("-command", quality_scale.callback([this](tk::Call& call) { update_quality(call.str(0)); }));

  dimension_frame = settings_frame.create("frame", "-background", bg2);
  row_caption(dimension_frame, "ruler", "Max Dimensi:");
  dim_entry = entry(dimension_frame, 10);
  dim_entry.pack("-side", "left");
  dim_entry.call("insert", 0, "1920");
  dim_entry.configure("-state", "disabled");

  interp.after_idle([this, alive] {
    if (!alive.expired()) _lock_settings_row_height();
  });

  // The responsive rule decides from the first real width on.
  _cols_stacked.reset();
  settings_cols.bind("<Configure>", [this] { _on_settings_cols_configure(); });

  // The file-name row and its preview, across the whole panel.
  tk::Widget rule = inner.create("frame", "-height", 1, "-background", t.at("border"));
  rule.pack("-fill", "x", "-pady", 8);
  tk::Widget fmt_title = icon_label(inner, "document", "Format Nama File", t.at("fg"), bg2, ui_font(10, "bold")).first;
  fmt_title.pack("-anchor", "w", "-pady", tk::list(0, 4));
  tk::Widget format_frame = inner.create("frame", "-background", bg2);
  format_frame.pack("-fill", "x");

  name_format_var.emplace(interp, config.DEFAULT_NAME_FORMAT);
  tk::List name_values;
  std::vector<std::string> labels;
  for (const auto& [label, pattern] : config.NAME_FORMATS) {
    name_values.add(label);
    labels.push_back(label);
  }
  const std::string combo_font = interp.call("font", "create", "-family", "Segoe UI", "-size", 9).str();
  int char_w = 0;
  int widest = 0;
  try {
    char_w = interp.call("font", "measure", combo_font, "0").to_int();
    for (const std::string& label : labels)
      widest = std::max(widest, interp.call("font", "measure", combo_font, label).to_int());
  } catch (...) {
    interp.call("font", "delete", combo_font);
    throw;
  }
  interp.call("font", "delete", combo_font);
  if (char_w == 0) char_w = 1;
  const int combo_width = widest / char_w + 4;

  format_combo = format_frame.create("ttk::combobox", "-textvariable", *name_format_var, "-values", name_values,
                                     "-font", ui_font(9), "-state", "readonly", "-width", combo_width);
  format_combo.pack("-side", "left", "-padx", tk::list(0, 10));
  format_combo.bind("<<ComboboxSelected>>", [this] { on_format_change(); });

  custom_frame = format_frame.create("frame", "-background", bg2);
  custom_frame.pack("-side", "left");
  tk::Widget custom_caption = custom_frame.create("label", "-text", "Nama Custom:", "-font", ui_font(9), "-foreground",
                                                  t.at("fg3"), "-background", bg2);
  custom_caption.pack("-side", "left", "-padx", tk::list(0, 5));
  custom_entry = entry(custom_frame, 16);
  custom_entry.pack("-side", "left");
  custom_entry.call("insert", 0, "foto_saya");
  custom_entry.configure("-state", "disabled");

  auto [preview_row, preview_text] = icon_label(inner, "tag", "Preview: -", t.at("fg3"), bg2, ui_font(9), 15, {}, {}, 5);
  preview_row.pack("-anchor", "w", "-pady", tk::list(4, 0));
  name_preview_label = preview_text;

  on_output_format_change();
  interp.after_idle([this, alive] {
    if (!alive.expired()) _on_settings_cols_configure();
  });
}

void KAVROResponsiveUI::_style_combobox_states() {
  // "clam" maps readonly and disabled boxes to its own light greys, on which the dark palette's
  // text is unreadable: give those states the palette's colours.
  const Palette& t = *theme;
  interp.call("ttk::style", "map", "TCombobox", "-fieldbackground",
              tk::list("readonly", t.at("bg"), "disabled", t.at("bg3")), "-foreground",
              tk::list("disabled", t.at("fg3"), "readonly", t.at("fg")), "-selectbackground",
              tk::list("readonly", t.at("bg")), "-selectforeground", tk::list("readonly", t.at("fg")));
}

void KAVROResponsiveUI::_layout_chips(int n) {
  _chip_cols = n;
  for (std::size_t i = 0; i < mode_chips.size(); ++i) {
    const int index = static_cast<int>(i);
    mode_chips[i]->grid_forget();
    mode_chips[i]->grid("-row", index / n, "-column", index % n, "-sticky", "w", "-padx",
                        tk::list(0, 8), "-pady", tk::list(0, 6));
  }
}

void KAVROResponsiveUI::_on_settings_cols_configure() {
  if (settings_cols.empty()) return;
  const int width = root.winfo_int("width");
  if (width <= 1) return;
  const bool stacked = width < STACK_BELOW;
  if (!_cols_stacked || *_cols_stacked != stacked) {
    _cols_stacked = stacked;
    settings_left.pack_forget();
    settings_right.pack_forget();
    if (stacked) {
      settings_left.pack("-side", "top", "-fill", "x");
      settings_right.pack("-side", "top", "-fill", "x", "-pady", tk::list(10, 0));
    } else {
      settings_left.pack("-side", "left", "-fill", "x", "-expand", true, "-anchor", "n");
      settings_right.pack("-side", "right", "-fill", "y", "-anchor", "n", "-padx", tk::list(14, 0));
    }
  }
  const int per_row = stacked && width < TWO_CHIPS_BELOW ? 2 : 4;
  if (!_chip_cols || *_chip_cols != per_row) _layout_chips(per_row);
}

void KAVROResponsiveUI::on_format_change() {
  custom_entry.configure("-state", name_format_var->get() == "Custom" ? "normal" : "disabled");
  update_name_preview();
}

void KAVROResponsiveUI::on_output_format_change() {
  const bool png = ascii_upper(output_format_var->get()) == "PNG";
  subsampling_combo.configure("-state", png ? "disabled" : "readonly");
  for (const auto& chip : mode_chips) {
    if (chip->value == "size" || chip->value == "quality") chip->set_enabled(!png);
  }
  if (png) {
    const std::string mode = mode_var->get();
    if (mode == "size" || mode == "quality") {
      mode_var->set("auto");
      _on_mode_select();
    }
  }
  update_name_preview();
}

void KAVROResponsiveUI::update_name_preview() {
  const std::string format = name_format_var->get();
  std::optional<std::string> custom;
  if (format == "Custom") custom = custom_entry.call("get").str();
  const std::string base = AppConfig::get_filename(format, custom);
  name_preview_label.configure("-text", "Preview: " + base + "." + _current_ext());
}

std::string KAVROResponsiveUI::get_filename() {
  const std::string format = name_format_var->get();
  std::optional<std::string> custom;
  if (format == "Custom") {
    custom = strip_space(custom_entry.call("get").str());
    if (custom->empty()) custom = "foto";
  }
  return AppConfig::get_filename(format, custom);
}

std::string KAVROResponsiveUI::_current_ext() { return AppConfig::output_extension(output_format_var->get()); }

void KAVROResponsiveUI::_on_mode_select() {
  for (const auto& chip : mode_chips) chip->refresh();
  toggle_mode();
}

void KAVROResponsiveUI::toggle_mode() {
  const std::string mode = mode_var->get();
  size_frame.pack_forget();
  quality_frame.pack_forget();
  dimension_frame.pack_forget();
  target_entry.configure("-state", "disabled");
  quality_scale.configure("-state", "disabled");
  dim_entry.configure("-state", "disabled");
  const tk::Widget* row = nullptr;
  const tk::Widget* input = nullptr;
  if (mode == "size") {
    row = &size_frame;
    input = &target_entry;
  } else if (mode == "quality") {
    row = &quality_frame;
    input = &quality_scale;
  } else if (mode == "dimension") {
    row = &dimension_frame;
    input = &dim_entry;
  }
  if (row) {
    row->pack("-side", "left", "-padx", tk::list(0, 15));
    input->configure("-state", "normal");
  }
  _lock_settings_row_height();
}

void KAVROResponsiveUI::_lock_settings_row_height() {
  int height = 0;
  for (const tk::Widget* row : {&size_frame, &quality_frame, &dimension_frame})
    height = std::max(height, row->winfo_int("reqheight"));
  if (height > 1) {
    settings_frame.configure("-height", height);
    interp.call("pack", "propagate", settings_frame, false);
  }
}

void KAVROResponsiveUI::update_quality(const std::string& position) {
  const double value = tk::Obj::string(position).to_double();
  quality_label.configure("-text", std::to_string(static_cast<long long>(std::trunc(value))) + "%");
}

void KAVROResponsiveUI::set_target_size(int kb) {
  mode_var->set("size");
  _on_mode_select();
  target_entry.call("delete", 0, "end");
  target_entry.call("insert", 0, std::to_string(kb));
}

}  // namespace kavro
