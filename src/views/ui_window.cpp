// Main window construction, lifecycle, DPI scaling and closing, and its application icon; the
// content builder that places the panels; restoring and saving the remembered choices; the theme
// switch across the panels; the start-up services and the About dialog, handed to AppServices.
#include <cstdint>

#include "models/app_icon.h"
#include "platform/fonts.h"
#include "platform/platform.h"
#include "tk/defaults.h"
#include "views/app_services.h"
#include "views/kavro_icons.h"
#include "views/kavro_responsive_ui.h"

namespace kavro {

const std::vector<std::string>& IMAGE_EXTS = AppConfig::SUPPORTED_FORMATS;

namespace {

tk::WidgetDefaults widget_defaults(const Palette& t) {
  return {std::string(t.bg4), std::string(t.fg), std::string(t.accent), std::string(t.on_accent),
          std::string(t.fg)};
}

}  // namespace

KAVROResponsiveUI::KAVROResponsiveUI(tk::Interp& in, KAVROCompressorController& c)
    : KAVROResponsiveUI(in, c, Options{}) {}

KAVROResponsiveUI::KAVROResponsiveUI(tk::Interp& in, KAVROCompressorController& c, const Options& options)
    : interp(in),
      controller(c),
      _settings(SettingsStore::load()),
      theme_(in, _settings.theme.value_or("dark")),
      own_runner_(options.runner ? std::nullopt : std::make_optional<tk::Runner>(in.poster())),
      runner_(options.runner ? *options.runner : *own_runner_) {
  construct(options);
}

KAVROResponsiveUI::~KAVROResponsiveUI() {
  // A compression still running stops at its next encode and is joined; nothing it posted runs.
  runner_.close();
  // The panels take their widgets with them (the frame last); the close request no longer
  // reaches this object.
  try {
    if (root_.exists()) interp.call("wm", "protocol", root_, "WM_DELETE_WINDOW", "");
  } catch (const std::exception&) {
  }
}

void KAVROResponsiveUI::construct(const Options& options) {
  const Palette& t = theme_.palette();

  // The root exists with the interpreter; drag-and-drop is optional: when the package cannot be
  // loaded for this root the window simply has no drop targets.
  root_ = tk::root(interp);
  _HAS_DND = options.allow_dnd && interp.dnd_available() && interp.load_dnd();

  interp.call("wm", "title", root_, AppConfig::APP_NAME + " - " + AppConfig::APP_DESCRIPTION);
  interp.call("wm", "geometry", root_,
              std::to_string(AppConfig::DEFAULT_WIDTH) + "x" + std::to_string(AppConfig::DEFAULT_HEIGHT));
  interp.call("wm", "minsize", root_, 700, 640);
  root_.configure("-background", t.bg);

  try {
    _app_icon = _build_app_icon();
    interp.call("wm", "iconphoto", root_, "-default", _app_icon);
  } catch (const std::exception&) {
    // The window keeps the toolkit's own icon.
  }

  AppServices::Context services;
  services.dialogs = DialogEnv{root_, [this]() -> const Palette& { return theme_.palette(); }, _app_icon};
  if (options.update_check_url) services.update_check_url = *options.update_check_url;
  if (options.usage_url) services.usage_url = *options.usage_url;
  services.trust.ca_file = options.ca_file;
  if (options.network_timeout) services.check_timeout = services.report_timeout = *options.network_timeout;
  services_ = std::make_unique<AppServices>(runner_, std::move(services));

  _apply_dpi_scaling();
  tk::install_widget_defaults(interp, widget_defaults(t));
  interp.call("wm", "protocol", root_, "WM_DELETE_WINDOW", root_.callback([this] { _on_close(); }));

  setup_ui();
  _apply_saved_preferences();

  if (options.start_services) {
    _maybe_show_about_on_first_run();
    _check_updates_async(false);
    _report_usage_async();
    _maybe_show_donation_nag();
  }
}

// The application icon, drawn at 64 pixels when the window is built.
tk::Photo KAVROResponsiveUI::_build_app_icon() {
  constexpr int kSize = 64;
  const vips::VImage icon = draw_app_icon(kSize, platform::app_icon_font_path());
  const auto* pixels = static_cast<const std::uint8_t*>(icon.data());
  return tk::Photo::from_pixels(interp, kSize, kSize, 4, pixels);
}

void KAVROResponsiveUI::_apply_dpi_scaling() {
  try {
    const double px = interp.call("winfo", "fpixels", root_, "1i").to_double();
    if (px > 0) interp.call("tk", "scaling", px / 72.0);
  } catch (const std::exception&) {
    // The toolkit's default scaling stays.
  }
}

void KAVROResponsiveUI::run() { interp.mainloop(); }

void KAVROResponsiveUI::_on_close() {
  _save_settings();
  frame_->_cancel_jobs();
  // The progress bar's animation is an `after` job of Tk's own that would fire into a destroyed
  // application.
  status_->_finish_progress();
  root_.destroy();
  // Whatever still runs is stopped and joined once the window is off the screen (a release check
  // or report waiting on the network gives up within about a second); nothing it posts runs any
  // more.
  runner_.close();
}

// ---- Start-up services and the About dialog ------------------------------------------------

void KAVROResponsiveUI::_maybe_show_about_on_first_run() { services_->_maybe_show_about_on_first_run(); }
void KAVROResponsiveUI::_check_updates_async(bool manual) { services_->_check_updates_async(manual); }
void KAVROResponsiveUI::_report_usage_async() { services_->_report_usage_async(); }
void KAVROResponsiveUI::_maybe_show_donation_nag() { services_->_maybe_show_donation_nag(); }
void KAVROResponsiveUI::show_about() { services_->show_about(); }

// ---- Frame and content ---------------------------------------------------------------------

void KAVROResponsiveUI::setup_ui() {
  frame_ = std::make_unique<ContentFrame>(root_, theme_);
  build_content();
  status_ = std::make_unique<StatusBar>(frame_->bottom_bar(), theme_);
  theme_._recolor_ttk(root_);
}

void KAVROResponsiveUI::build_content() {
  const Palette& t = theme_.palette();
  tk::Widget content = frame_->scroll_frame().create("frame", "-background", t.bg);
  content.pack("-fill", "both", "-expand", true, "-padx", 16, "-pady", 6);

  header_ = std::make_unique<HeaderBar>(
      content, theme_, HeaderBar::Actions{[this] { toggle_theme(); }, [this] { show_about(); }});
  large_ = std::make_unique<LargePreview>(root_, controller, theme_);
  preview_ = std::make_unique<PreviewPanel>(
      content, theme_,
      PreviewPanel::Actions{[this] { pilih_gambar(); }, [this] { large_->_show_large_preview(); },
                            [this](const tk::Widget& w) { _register_drop(w); }});
  info_ = std::make_unique<InfoCards>(content, theme_);

  tk::Widget row_outer = content.create("frame", "-background", t.bg2);
  row_outer.pack("-fill", "x", "-pady", tk::list(0, 6));
  tk::Widget row = row_outer.create("frame", "-background", t.bg);
  row.pack("-fill", "x", "-padx", 12);
  interp.call("grid", "columnconfigure", row, 0, "-weight", 3, "-uniform", "cols");
  interp.call("grid", "columnconfigure", row, 1, "-weight", 1, "-uniform", "cols");
  interp.call("grid", "rowconfigure", row, 0, "-weight", 1);

  settings_ = std::make_unique<SettingsPanel>(row, theme_);
  actions_ = std::make_unique<ActionsPanel>(
      row, theme_, ActionsPanel::Actions{[this] { kompres(); }, [this] { simpan(); }, [this] { reset(); }});

  tk::Widget spacer = content.create("frame", "-height", 4, "-background", t.bg);
  spacer.pack();

  frame_->set_fit_target(preview_->preview_images(), preview_->_preview_min_height());
  frame_->_schedule_fit();
}

// ---- Remembered choices --------------------------------------------------------------------

void KAVROResponsiveUI::_apply_saved_preferences() {
  try {
    settings_->apply_saved(_settings.output_format, _settings.chroma, _settings.mode);
  } catch (const std::exception&) {
    // Restoring is best effort: the panel keeps what it has.
  }
}

void KAVROResponsiveUI::_save_settings() {
  SavedChoices choices;
  try {
    if (settings_) choices = settings_->choices();
  } catch (const std::exception&) {
    // The panel's widgets are gone: the defaults are written.
  }
  SettingsStore::save(theme_.name(), choices);
}

// ---- Theme switch --------------------------------------------------------------------------

void KAVROResponsiveUI::toggle_theme() {
  const Palette& old_theme = theme_.flip();
  _recolor_ui(old_theme);
  _save_settings();
}

void KAVROResponsiveUI::_recolor_ui(const Palette& old_theme) {
  const Palette& t = theme_.palette();
  const ColorMap cmap = ThemeSwitch::colour_map(old_theme, t);
  root_.configure("-background", t.bg);
  theme_._recolor_tree(root_, cmap);
  frame_->apply_theme();
  theme_._recolor_ttk(root_);
  header_->apply_theme();
  settings_->apply_theme();
  actions_->apply_theme();
  preview_->apply_theme();
  header_->_render_theme_btn(t.accent2);
  // Widgets created from now on get the new palette's defaults too.
  tk::install_widget_defaults(interp, widget_defaults(t));
}

}  // namespace kavro
