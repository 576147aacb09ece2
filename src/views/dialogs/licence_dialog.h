// The licence dialog: the licence's name, the product's version, an Indonesian summary and the
// full (binding) English text in a read-only, scrollable box. "Tutup" or Escape closes it.
//
// Its widgets, by name: the toplevel licence_dialog (titled "Lisensi KAVRO Pro") holding
// licence_body, which holds, top to bottom, licence_heading, licence_version, licence_summary,
// the box licence_frame (the text licence_text and its scrollbar licence_scrollbar) and the
// button licence_close_btn ("Tutup").
#pragma once

#include "views/dialogs/modal_dialog.h"

namespace kavro {

class LicenceDialog {
 public:
  // Builds, places and shows one dialog; returns at once.
  static void show(const DialogEnv& env);

  LicenceDialog() = delete;
};

}  // namespace kavro
