// The About dialog: icon, name, version and licence link, description, developer and contact
// link, the note on the daily usage report, and the support section with its buttons. Only
// "Tutup" and the title bar's close box close it.
#pragma once

#include <optional>

#include "views/dialogs/modal_dialog.h"

namespace kavro {

class AboutDialog {
 public:
  // What the dialog's links and buttons do; the window decides.
  struct Actions {
    Command show_license;   // the licence link
    Command open_contact;   // the contact link ("mailto:")
    Command open_support;   // the support link and "Buka Saweria"
    Command check_updates;  // "Cek Pembaruan": a manual release check
  };

  // Builds, places and shows one dialog; returns at once with its widgets.
  static AboutDialog show(const DialogEnv& env, const Actions& actions);

  tk::Widget about, body, identitas, icon, teks, name, version, lisensi;
  tk::Widget description, developer, kontak, privacy, separator, caption, link, actions;
  std::optional<IconButton> saweria, cek, tutup;
};

}  // namespace kavro
