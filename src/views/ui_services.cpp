// Start-up services (first-run About dialog, release check, usage report, donation reminder) and
// the About dialog. The services are not part of this build yet; the About dialog is a plain
// modal window with the product's name, version and description.
#include "tk/modal.h"
#include "views/ui_fonts.h"
#include "views/kavro_responsive_ui.h"

namespace kavro {

void KAVROResponsiveUI::_maybe_show_about_on_first_run() { _about_shown_on_start = false; }
void KAVROResponsiveUI::_check_updates_async(bool) {}
void KAVROResponsiveUI::_report_usage_async() {}
void KAVROResponsiveUI::_maybe_show_donation_nag() {}

void KAVROResponsiveUI::show_about() {
  const Palette& t = theme_.palette();
  tk::Widget win = root_.create("toplevel", "-background", t.bg2);
  interp.call("wm", "title", win, "Tentang " + AppConfig::APP_NAME);
  interp.call("wm", "resizable", win, false, false);
  if (_app_icon) {
    try {
      interp.call("wm", "iconphoto", win, _app_icon);
    } catch (const std::exception&) {
    }
  }
  tk::Widget body = win.create("frame", "-background", t.bg2);
  body.pack("-padx", 28, "-pady", 22);
  if (_app_icon) {
    tk::Widget logo = body.create("label", "-image", _app_icon, "-background", t.bg2, "-borderwidth", 0);
    logo.pack("-pady", tk::list(0, 10));
  }
  body.create("label", "-text", AppConfig::APP_NAME, "-font", ui_font(16, "bold"), "-foreground", t.fg,
              "-background", t.bg2)
      .pack();
  body.create("label", "-text", "v" + AppConfig::VERSION, "-font", ui_font(10), "-foreground", t.fg2,
              "-background", t.bg2)
      .pack();
  body.create("label", "-text", AppConfig::APP_DESCRIPTION, "-font", ui_font(10), "-foreground", t.fg2,
              "-background", t.bg2)
      .pack("-pady", tk::list(6, 14));
  auto close = [win] {
    if (win.exists()) win.destroy();
  };
  tk::Widget ok =
      body.create("button", "-text", "Tutup", "-font", ui_font(10, "bold"), "-foreground", t.on_accent,
                  "-background", t.accent, "-activebackground", t.accent2, "-activeforeground", t.on_accent,
                  "-relief", "flat", "-borderwidth", 0, "-padx", 18, "-pady", 6, "-cursor", "hand2");
  ok.configure("-command", ok.callback(close));
  ok.pack();
  win.bind("<Escape>", close);
  tk::make_modal(win, root_);
  interp.call("focus", win);
}

}  // namespace kavro
