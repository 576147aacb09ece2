// Main window construction, lifecycle, DPI scaling and closing.
#include <cstdio>

#include "platform/platform.h"
#include "tk/defaults.h"
#include "views/app_services.h"
#include "views/kavro_icons.h"
#include "views/kavro_responsive_ui.h"

namespace kavro {

const std::vector<std::string> IMAGE_EXTS = {".jpg", ".jpeg", ".png", ".bmp", ".gif", ".tiff", ".webp"};

const std::vector<std::string> KAVROResponsiveUI::_COLOR_OPTIONS = {
    "background",          "foreground",     "activebackground", "activeforeground",
    "highlightbackground", "highlightcolor", "troughcolor",      "insertbackground",
    "selectbackground",    "selectforeground", "disabledforeground"};

KAVROResponsiveUI::KAVROResponsiveUI(tk::Interp& in, KAVROCompressorController& c)
    : KAVROResponsiveUI(in, c, Options{}) {}

KAVROResponsiveUI::KAVROResponsiveUI(tk::Interp& in, KAVROCompressorController& c, const Options& options)
    : interp(in),
      controller(c),
      _runner(in.poster()),
      _live_generation(std::make_shared<std::atomic<std::uint64_t>>(0)) {
  construct(options);
}

KAVROResponsiveUI::~KAVROResponsiveUI() {
  // Workers are stopped and joined before anything they report to goes.
  _runner.close();
  // The layout timers call into this object; the interpreter may outlive it.
  _cancel_jobs();
  // A compression still running stops at its next encode; its posts find the window gone.
  _live_generation->store(++_generation);
  _alive.reset();
}

void KAVROResponsiveUI::construct(const Options& options) {
  _settings = _load_settings();
  const auto saved = _settings.find("theme");
  current_theme = "dark";
  if (saved != _settings.end() && saved->is_string() && AppConfig::theme(saved->get<std::string>()))
    current_theme = saved->get<std::string>();
  theme = AppConfig::theme(current_theme);

  // The root exists with the interpreter; drag-and-drop is optional: when the package cannot be
  // loaded for this root the window simply has no drop targets.
  root = tk::root(interp);
  _HAS_DND = options.allow_dnd && interp.dnd_available() && interp.load_dnd();

  interp.call("wm", "title", root, AppConfig::APP_NAME + " - " + AppConfig::APP_DESCRIPTION);
  interp.call("wm", "geometry", root,
              std::to_string(AppConfig::DEFAULT_WIDTH) + "x" + std::to_string(AppConfig::DEFAULT_HEIGHT));
  interp.call("wm", "minsize", root, 700, 640);
  root.configure("-background", theme->at("bg"));

  try {
    _app_icon = _build_app_icon();
    interp.call("wm", "iconphoto", root, "-default", _app_icon);
  } catch (const std::exception&) {
    // The window keeps the toolkit's own icon.
  }

  AppServices::Context services;
  services.dialogs = DialogEnv{root, [this]() -> const Palette& { return *theme; }, _app_icon};
  if (options.update_check_url) services.update_check_url = *options.update_check_url;
  if (options.usage_url) services.usage_url = *options.usage_url;
  _services = std::make_unique<AppServices>(_runner, std::move(services));

  _apply_dpi_scaling();
  tk::install_widget_defaults(interp, {theme->at("bg4"), theme->at("fg"), theme->at("accent"),
                                       theme->at("on_accent"), theme->at("fg")});
  interp.call("wm", "protocol", root, "WM_DELETE_WINDOW", root.callback([this] { _on_close(); }));

  setup_ui();
  _apply_saved_preferences();

  if (options.start_services) {
    _maybe_show_about_on_first_run();
    _check_updates_async(false);
    _report_usage_async();
    _maybe_show_donation_nag();
  }
}

void KAVROResponsiveUI::_apply_dpi_scaling() {
  try {
    const double px = interp.call("winfo", "fpixels", root, "1i").to_double();
    if (px > 0) interp.call("tk", "scaling", px / 72.0);
  } catch (const std::exception&) {
    // The toolkit's default scaling stays.
  }
}

void KAVROResponsiveUI::run() { interp.mainloop(); }

void KAVROResponsiveUI::_cancel_jobs() {
  for (tk::Timer* job : {&_layout_job, &_fit_job, &_width_job}) {
    if (*job) interp.cancel(*job);
    *job = {};
  }
}

void KAVROResponsiveUI::_on_close() {
  _save_settings();
  _cancel_jobs();
  // Results of a compression still running are dropped from here on.
  _live_generation->store(++_generation);
  root.destroy();
  // After the window is gone from the screen: joining waits for workers still on the network.
  _runner.close();
}

}  // namespace kavro
