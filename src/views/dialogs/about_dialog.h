// The About dialog: icon, name, version and licence link, description, developer and contact
// link, the note on the daily usage report, and the support section with its buttons. Only
// "Tutup" and the title bar's close box close it.
//
// Its widgets, by name: the toplevel about_dialog (titled "Tentang KAVRO Pro") holding
// about_body, which holds, top to bottom,
//   about_identity         the icon about_icon left of the column about_titles, which holds
//                          about_name, about_version and about_licence_link
//   about_description, about_developer, about_contact_link, about_privacy
//   about_separator
//   about_support_caption, about_support_link
//   about_actions          the buttons about_support_btn ("Buka Saweria"), about_check_btn
//                          ("Cek Pembaruan") and about_close_btn ("Tutup")
#pragma once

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

  // Builds, places and shows one dialog; returns at once. Each call opens a new one.
  static void show(const DialogEnv& env, const Actions& actions);

  AboutDialog() = delete;
};

}  // namespace kavro
