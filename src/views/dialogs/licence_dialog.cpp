#include "views/dialogs/licence_dialog.h"

namespace kavro {

LicenceDialog LicenceDialog::show(const DialogEnv& env) {
  ModalDialog d(env, "Lisensi " + AppConfig::APP_NAME, 28, 22);
  LicenceDialog l;
  l.dialog = d.window;
  l.body = d.body;

  l.heading = d.text(l.body, "Lisensi " + AppConfig::LICENSE_NAME, 14, "bold", &Palette::fg);
  l.heading.pack("-anchor", "w");
  l.version = d.text(l.body, AppConfig::APP_NAME + " versi " + AppConfig::VERSION, 9, nullptr, &Palette::fg3);
  l.version.pack("-anchor", "w", "-pady", tk::list(2, 6));
  l.summary = d.text(l.body, kSummary, 9, nullptr, &Palette::fg3);
  l.summary.configure("-wraplength", 600, "-justify", "left", "-anchor", "w");
  l.summary.pack("-anchor", "w", "-pady", tk::list(0, 10));

  l.frame = l.body.create("frame", "-background", d.color(&Palette::bg3), "-highlightthickness", 1,
                          "-highlightbackground", d.color(&Palette::border), "-highlightcolor",
                          d.color(&Palette::border));
  l.frame.pack("-fill", "both", "-expand", true);
  l.teks = l.frame.create("text", "-width", 80, "-height", 18, "-wrap", "none", "-borderwidth", 0,
                          "-highlightthickness", 0, "-background", d.color(&Palette::bg3), "-foreground",
                          d.color(&Palette::fg), "-font", tk::list("Consolas", 9), "-padx", 12, "-pady", 10);
  l.teks.call("insert", "1.0", AppConfig::LICENSE_TEXT);
  l.teks.configure("-state", "disabled");
  l.scrollbar =
      l.frame.create("scrollbar", "-orient", "vertical", "-command", tk::list(l.teks.path(), "yview"));
  l.teks.configure("-yscrollcommand", tk::list(l.scrollbar.path(), "set"));
  l.teks.pack("-side", "left", "-fill", "both", "-expand", true);
  l.scrollbar.pack("-side", "right", "-fill", "y");

  l.tutup.emplace(d.secondary_button(l.body, "Tutup", "cross", &Palette::fg3, d.closer()));
  l.tutup->pack("-pady", tk::list(16, 0));

  // Bound on the toplevel, so it works wherever the focus is inside the dialog.
  l.dialog.bind("<Escape>", d.closer());

  d.centre();
  return l;
}

}  // namespace kavro
