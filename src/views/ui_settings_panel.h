#pragma once
// The settings panel: the mode chips and the row of the chosen mode, output format and chroma
// subsampling, the file-name format with its preview, and the responsive columns. It hands the
// workflow one compression's typed parameters and the proposed file name; its remembered choices
// go to and come from the settings store as typed values. Its widgets are named: the columns
// settings_cols, settings_left and settings_right; the chips' mode_frame; the rows'
// settings_frame with size_frame (target_entry and the preset buttons), quality_frame
// (quality_scale, quality_label) and dimension_frame (dim_entry); the boxes output_format_combo,
// subsampling_combo and format_combo; custom_frame with custom_entry; and name_preview, whose
// label "text" shows the proposed name.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "models/choices.h"
#include "tk/interp.h"
#include "tk/var.h"
#include "tk/widget.h"
#include "views/settings_store.h"
#include "views/theme_switch.h"

namespace kavro {

class ModeChip;

class SettingsPanel {
 public:
  SettingsPanel(const tk::Widget& parent, const ThemeSwitch& theme);
  SettingsPanel(const SettingsPanel&) = delete;
  SettingsPanel& operator=(const SettingsPanel&) = delete;

  // The parameters of the chosen mode; throws InvalidValueError with the user's message for a
  // target size or a dimension that is not a whole number above 0. Only the chosen mode's input is
  // read.
  CompressionParams compression_request() const;
  OutputFormat output_format() const;
  // The slider's quality (what a save passes on).
  int quality() const;
  // The base file name to propose for saving, without extension.
  std::string get_filename() const;
  // "jpg" or "png", after the output format.
  std::string _current_ext() const;

  // The choices remembered between runs, and restoring them: the given ones are set, then the
  // chroma box, the enabled chips and the visible mode row are brought in line.
  SavedChoices choices() const;
  void apply_saved(std::optional<OutputFormat> output_format, std::optional<Chroma> chroma,
                   std::optional<CompressionMode> mode);
  // The chips' colours after a theme switch.
  void apply_theme() const;

 private:
  // The panel's columns, then the builders of its parts in the order they are made.
  void create_settings(const tk::Widget& parent);
  void build_mode_chips();
  void build_output();
  void build_mode_rows();
  void build_name_row(const tk::Widget& inner);
  CompressionMode mode() const;

  // Behaviour, bound to the panel's widgets.
  void _layout_chips(int n);
  void _on_settings_cols_configure();
  void on_format_change();
  void on_output_format_change();
  void update_name_preview();
  void _on_mode_select();
  void toggle_mode();
  void _lock_settings_row_height();
  void update_quality(const std::string& position);
  void set_target_size(int kb);

  tk::Interp& interp_;
  tk::Widget root_;
  const ThemeSwitch& theme_;
  // The variables come before the chips that share them.
  std::optional<tk::StringVar> mode_var_, output_format_var_, subsampling_var_, name_format_var_;
  std::optional<tk::IntVar> quality_var_;
  std::vector<std::unique_ptr<ModeChip>> mode_chips_;
  tk::Widget settings_cols_, settings_left_, settings_right_, mode_frame_, settings_frame_;
  tk::Widget size_frame_, quality_frame_, dimension_frame_;
  tk::Widget target_entry_, quality_scale_, quality_label_, dim_entry_;
  tk::Widget output_format_combo_, subsampling_combo_, format_combo_, custom_frame_, custom_entry_;
  tk::Widget name_preview_label_;
  std::optional<int> chip_cols_;
  std::optional<bool> cols_stacked_;
  tk::ScopedTimer lock_job_, cols_job_;
};

}  // namespace kavro
