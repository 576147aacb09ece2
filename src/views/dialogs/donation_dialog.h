// The donation reminder: a short invitation to support the free application, with the donation
// page's address and "Buka Saweria"; only "Tutup" and the title bar's close box close it.
//
// Its widgets, by name: the toplevel donation_dialog (titled "Dukung KAVRO Pro") holding
// donation_body, which holds, top to bottom, donation_heading, donation_text, donation_link and
// the row donation_actions with the buttons donation_support_btn ("Buka Saweria") and
// donation_close_btn ("Tutup").
#pragma once

#include "views/dialogs/modal_dialog.h"

namespace kavro {

class DonationDialog {
 public:
  // Builds, places and shows one reminder; `open_support` serves the link and "Buka Saweria".
  static void show(const DialogEnv& env, const Command& open_support);

  DonationDialog() = delete;
};

}  // namespace kavro
