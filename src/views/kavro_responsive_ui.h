#pragma once
// KAVROResponsiveUI: the main window. One object owns the Tk root and every panel; its methods are
// spread over one source file per concern:
//   ui_window.cpp    construction, lifecycle, DPI scaling, closing
//   ui_settings.cpp  settings file and restoring the saved choices
//   ui_frame.cpp     scrolling content area, content builder, deferred layout passes, wheel
//   ui_app_icon.cpp  the application icon
//   ui_header.cpp, ui_preview.cpp, ui_large_preview.cpp, ui_info.cpp   workspace panels
//   ui_settings_panel.cpp   settings panel (modes, formats, file name, responsive columns)
//   ui_actions.cpp   actions panel, status bar and progress indicator
//   ui_workflow.cpp  image intake, compression run, saving and resetting
//   ui_theme.cpp     theme switch, in-place recolouring, themed-widget styles
//   ui_services.cpp  start-up services and information dialogs (forwarded to AppServices)
// Everything runs on the UI thread; workers reach the window only through posted callables.
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/app_config.h"
#include "controllers/kavro_compressor_controller.h"
#include "tk/interp.h"
#include "tk/photo.h"
#include "tk/runner.h"
#include "tk/var.h"
#include "tk/widget.h"

namespace kavro {

class AppServices;
class IconButton;
class ModeChip;

using ColorMap = std::vector<std::pair<std::string, std::string>>;

// The extensions accepted from a drop (the same list as AppConfig::SUPPORTED_FORMATS).
extern const std::vector<std::string> IMAGE_EXTS;

// An information card: a frame with its value and caption labels.
struct InfoCard {
  tk::Widget frame;
  tk::Widget value_label;
  tk::Widget title_label;
};

class KAVROResponsiveUI {
 public:
  static constexpr int _LAYOUT_SETTLE_MS = 40;
  static const std::vector<std::string> _COLOR_OPTIONS;

  struct Options {
    // Whether to try the drag-and-drop package (probed before the root exists).
    bool allow_dnd = true;
    // Start the release check, usage report and start-up dialogs (tests turn them off).
    bool start_services = true;
    // The release check and usage report endpoints; unset means AppConfig's (an empty text is
    // "not configured").
    std::optional<std::string> update_check_url;
    std::optional<std::string> usage_url;
  };

  // Builds the whole window; the window shows once run() starts the event loop.
  KAVROResponsiveUI(tk::Interp& interp, KAVROCompressorController& controller);
  KAVROResponsiveUI(tk::Interp& interp, KAVROCompressorController& controller, const Options& options);
  ~KAVROResponsiveUI();
  KAVROResponsiveUI(const KAVROResponsiveUI&) = delete;
  KAVROResponsiveUI& operator=(const KAVROResponsiveUI&) = delete;

  void run();
  void _on_close();
  void _cancel_jobs();
  void _apply_dpi_scaling();

  // Settings file.
  static std::string _settings_path();
  static nlohmann::json _load_settings();
  void _save_settings();
  void _apply_saved_preferences();
  // The exact text the settings file holds for these values.
  static std::string settings_text(const std::string& theme, const std::string& output_format,
                                   const std::string& subsampling, const std::string& mode);

  // Frame and deferred layout passes.
  void setup_ui();
  void build_content();
  void _on_mousewheel(int delta);
  void _on_content_configure();
  void _on_canvas_configure(int width);
  void _apply_width();
  void _schedule_layout_sync();
  void _run_layout_sync();
  void _sync_scrollbar();
  void _schedule_fit();
  void _fit_preview_height();

  tk::Photo _build_app_icon();

  // Workspace panels.
  void create_header(const tk::Widget& parent);
  void _render_theme_btn(const std::string& bg);
  void create_preview(const tk::Widget& parent);
  void _show_large_preview();
  void _schedule_large_render();
  void _render_large();
  void _render_large_pane(const tk::Widget& label, const ImagePtr& image, const std::string& key);
  void _close_large_preview();
  void create_info(const tk::Widget& parent);
  InfoCard create_info_card(const tk::Widget& parent, const std::string& title, const std::string& value,
                            const std::string& color, const std::string& icon, const std::string& icon_color);
  void _update_savings_card(const std::optional<ComparisonInfo>& comparison = std::nullopt);
  void create_settings(const tk::Widget& parent);
  void create_actions(const tk::Widget& parent);
  void create_status(const tk::Widget& parent);
  void create_progress(const tk::Widget& parent);
  void _show_progress(bool show = true);
  void _finish_progress();
  void _set_status_dot(const std::string& color);

  // Settings panel behaviour.
  void _layout_chips(int n);
  void _on_settings_cols_configure();
  void on_format_change();
  void on_output_format_change();
  void update_name_preview();
  std::string get_filename();
  std::string _current_ext();
  void _on_mode_select();
  void toggle_mode();
  void _lock_settings_row_height();
  void update_quality(const std::string& position);
  void set_target_size(int kb);
  // Readonly and disabled comboboxes in the active palette's colours.
  void _style_combobox_states();

  // Workflow.
  void _register_drop(const tk::Widget& widget);
  std::string _on_drop(const std::string& data, const std::string& action);
  void pilih_gambar();
  void load_image_path(const std::string& path);
  void update_preview();
  void update_compressed_preview();
  void show_preview(const ImagePtr& preview, const tk::Widget& pane, tk::Photo& kept, ImagePtr& shown);
  void kompres();
  void simpan();
  void reset();
  // The end of a compression run on the UI thread (its generation already checked).
  void compression_done(const CompressionOutcome& outcome, const std::optional<ComparisonInfo>& comparison);
  void compression_failed(const std::string& message);
  // The toolkit's error message box titled "Error".
  void show_error(const std::string& message);

  // Theme.
  void toggle_theme();
  void _recolor_ui(const Palette& old_theme);
  void _recolor_tree(const tk::Widget& widget, const ColorMap& cmap);
  void _recolor_ttk();
  void _restyle_comboboxes(const tk::Widget& widget);
  // Old colour (lower case) -> new colour, in the old palette's key order.
  static ColorMap colour_map(const Palette& old_theme, const Palette& new_theme);

  // Start-up services and dialogs.
  void _maybe_show_about_on_first_run();
  void _check_updates_async(bool manual = false);
  void _report_usage_async();
  void _maybe_show_donation_nag();
  void show_about();

  // Shared attributes.
  tk::Interp& interp;
  KAVROCompressorController& controller;
  AppConfig config;
  nlohmann::json _settings;
  std::string current_theme;
  const Palette* theme = nullptr;
  tk::Widget root;
  tk::Photo _app_icon;
  ImagePtr preview_original;
  ImagePtr preview_compressed;
  tk::Timer _fit_job;
  tk::Timer _layout_job;
  tk::Timer _width_job;
  std::optional<int> _pending_width;
  int _scroll_width = -1;
  std::optional<std::array<int, 4>> _last_scrollregion;
  bool _HAS_DND = false;

  // Frame.
  tk::Widget main_container, bottom_bar, canvas_holder, canvas, scrollbar, scroll_frame;
  std::string scroll_window;

  // Header.
  tk::Widget header_title, header_desc, header_ver, about_btn, theme_btn;

  // Preview panel.
  tk::Widget preview_images, preview_label, compressed_label;
  int _preview_min_height = 190;
  std::unique_ptr<IconButton> zoom_btn;
  // Photos shown by the two panes (a label keeps its photo alive while it shows it).
  tk::Photo preview_label_photo, compressed_label_photo;

  // Enlarged preview: `_large_win` is empty while no window is open.
  tk::Widget _large_win, _large_left, _large_right;
  tk::Timer _large_render_job;
  // The photos the two panes show, under "orig" and "comp".
  std::map<std::string, tk::Photo> _large_refs;
  // Pane sizes of the last render: left width, left height, right width, right height.
  std::optional<std::array<int, 4>> _large_last;

  // Information cards: "original", "compressed", "savings", "dimension".
  std::map<std::string, InfoCard> info_cards;
  // What the savings card reads from a comparison record; an unset field is a missing key.
  struct SavingsFields {
    std::optional<bool> is_larger;
    std::optional<std::string> change_label;
    std::optional<std::string> reduction_percent;
  };
  void _update_savings_card(const SavingsFields& fields);

  // Settings panel.
  std::optional<tk::StringVar> mode_var, output_format_var, subsampling_var, name_format_var;
  std::optional<tk::IntVar> quality_var;
  std::vector<std::unique_ptr<ModeChip>> mode_chips;
  tk::Widget settings_cols, settings_left, settings_right, mode_frame, settings_frame;
  tk::Widget size_frame, quality_frame, dimension_frame;
  tk::Widget target_entry, quality_scale, quality_label, dim_entry;
  tk::Widget output_format_combo, subsampling_combo, format_combo, custom_frame, custom_entry;
  tk::Widget name_preview_label;
  std::optional<int> _chip_cols;
  std::optional<bool> _cols_stacked;

  // Actions panel and status bar.
  std::unique_ptr<IconButton> compress_btn, save_btn, reset_btn;
  tk::Widget status_icon, status_label, file_info_label, progress_container, progress;

  // Background work (release check, usage report, downloads; compressions keep their own
  // generation counter) and the start-up services that use it.
  tk::Runner _runner;
  std::unique_ptr<AppServices> _services;

  // Compression runs: the newest generation wins; older results are dropped.
  std::uint64_t _generation = 0;
  std::shared_ptr<std::atomic<std::uint64_t>> _live_generation;
  // Posted callables hold a weak reference: once the window object is gone they do nothing.
  std::shared_ptr<int> _alive = std::make_shared<int>(0);

 private:
  void construct(const Options& options);
};

}  // namespace kavro
