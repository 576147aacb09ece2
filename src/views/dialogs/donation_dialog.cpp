#include "views/dialogs/donation_dialog.h"

namespace kavro {

DonationDialog DonationDialog::show(const DialogEnv& env, const Command& open_support) {
  ModalDialog d(env, "Dukung " + AppConfig::APP_NAME, 34, 26);
  DonationDialog n;
  n.dialog = d.window;
  n.body = d.body;

  n.heading = d.text(n.body, "Aplikasi ini gratis dan tanpa iklan", 14, "bold", &Palette::fg);
  n.heading.pack();
  n.text = d.text(n.body, kText, 9, nullptr, &Palette::fg3);
  n.text.configure("-wraplength", 340, "-justify", "center");
  n.text.pack("-pady", tk::list(10, 0));
  n.link = d.link(n.body, AppConfig::SUPPORT_URL, 10, open_support);
  n.link.pack("-pady", tk::list(10, 0));

  n.actions = d.button_row(n.body);
  n.actions.pack("-pady", tk::list(18, 0));
  n.saweria.emplace(d.primary_button(n.actions, "Buka Saweria", "heart", open_support));
  n.tutup.emplace(d.secondary_button(n.actions, "Tutup", "cross", &Palette::fg3, d.closer()));
  ModalDialog::pack_buttons({&*n.saweria, &*n.tutup});

  d.centre();
  return n;
}

}  // namespace kavro
