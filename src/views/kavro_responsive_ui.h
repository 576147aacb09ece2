#pragma once
// KAVROResponsiveUI: the main window as the composition root. It owns the Tk root, the frame, one
// object per panel, the theme switch, the settings store's values and the runner that owns every
// background worker (its own, or the one Options hands it), and it holds the actions that cross panels:
// intake, compression, saving, resetting, the theme switch and the start-up services. Panels never reach into
// each other; they call back into the window. Sources:
//   ui_window.cpp    construction, lifecycle, the application icon, DPI scaling, closing, content
//                    builder, theme switch, start-up services and information dialogs (forwarded
//                    to AppServices)
//   ui_workflow.cpp  image intake, compression run, saving and resetting
// Everything runs on the UI thread; workers reach the window only through posted callables.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "controllers/kavro_compressor_controller.h"
#include "tk/interp.h"
#include "tk/photo.h"
#include "tk/runner.h"
#include "tk/widget.h"
#include "views/content_frame.h"
#include "views/settings_store.h"
#include "views/theme_switch.h"
#include "views/ui_actions.h"
#include "views/ui_header.h"
#include "views/ui_info.h"
#include "views/ui_large_preview.h"
#include "views/ui_preview.h"
#include "views/ui_settings_panel.h"
#include "views/ui_status.h"

namespace kavro {

class AppServices;

// The extensions accepted from a drop.
extern const std::vector<std::string>& IMAGE_EXTS;

class KAVROResponsiveUI {
 public:
  struct Options {
    // Whether to try the drag-and-drop package (probed before the root exists).
    bool allow_dnd = true;
    // Start the release check, usage report and start-up dialogs (tests turn them off).
    bool start_services = true;
    // The release check and usage report endpoints; unset means AppConfig's (an empty text is
    // "not configured"). Tests point them at a local server.
    std::optional<std::string> update_check_url;
    std::optional<std::string> usage_url;
    // A certificate authority file (PEM) the services trust instead of the system's store; empty:
    // the system's store.
    std::string ca_file;
    // Seconds the release check and usage report wait for data; unset means the services' own.
    std::optional<double> network_timeout;
    // The runner the window's background work runs on, closed with the window; unset: a runner
    // of the window's own. Tests pass theirs to see that closing leaves no worker.
    tk::Runner* runner = nullptr;
  };

  // Builds the whole window; the window shows once run() starts the event loop.
  KAVROResponsiveUI(tk::Interp& interp, KAVROCompressorController& controller);
  KAVROResponsiveUI(tk::Interp& interp, KAVROCompressorController& controller, const Options& options);
  // Stops and joins every background worker; the window's widgets go with it when the root still exists.
  ~KAVROResponsiveUI();
  KAVROResponsiveUI(const KAVROResponsiveUI&) = delete;
  KAVROResponsiveUI& operator=(const KAVROResponsiveUI&) = delete;

  void run();

 private:
  // Saves the settings, cancels the frame's pending passes, stops and joins the workers and
  // destroys the root.
  void _on_close();

  // Intake, compression, saving, resetting.
  void pilih_gambar();
  void load_image_path(const std::string& path);
  std::string _on_drop(const std::string& data, const std::string& action);
  void kompres();
  void simpan();
  void reset();

  void toggle_theme();
  void _save_settings();

  // Start-up services and dialogs.
  void _maybe_show_about_on_first_run();
  void _check_updates_async(bool manual = false);
  void _report_usage_async();
  void _maybe_show_donation_nag();
  void show_about();

  void construct(const Options& options);
  void _apply_dpi_scaling();
  tk::Photo _build_app_icon();
  void setup_ui();
  void build_content();
  void _apply_saved_preferences();
  void _recolor_ui(const Palette& old_theme);

  void _register_drop(const tk::Widget& widget);
  void update_preview();
  void update_compressed_preview();
  // Prepares the job of a read request and starts it on the compression lane; a refused job is
  // reported as a failed run.
  void start_compression(const CompressionParams& params);
  // The end of a compression run on the UI thread (only while its job is still the newest).
  void compression_done(const CompressionOutcome& outcome, const std::optional<ComparisonInfo>& comparison);
  // Every failure of a run that has started: the progress stops, the status says so with the
  // danger dot, and the message shows.
  void compression_failed(const std::string& message);
  // The toolkit's error message box titled "Error".
  void show_error(const std::string& message);

  tk::Interp& interp;
  KAVROCompressorController& controller;
  AppConfig config;
  SavedSettings _settings;
  ThemeSwitch theme_;
  tk::Widget root_;
  tk::Photo _app_icon;
  bool _HAS_DND = false;  // NOLINT(bugprone-reserved-identifier): the established name, kept

  std::unique_ptr<ContentFrame> frame_;
  std::unique_ptr<HeaderBar> header_;
  std::unique_ptr<PreviewPanel> preview_;
  std::unique_ptr<LargePreview> large_;
  std::unique_ptr<InfoCards> info_;
  std::unique_ptr<SettingsPanel> settings_;
  std::unique_ptr<ActionsPanel> actions_;
  std::unique_ptr<StatusBar> status_;

  // Workers post through the interpreter; a compression started later, a load or a reset makes
  // the running one stale.
  std::optional<tk::Runner> own_runner_;
  tk::Runner& runner_;
  tk::Runner::Lane compression_lane_;
  std::unique_ptr<AppServices> services_;
};

}  // namespace kavro
