// The licence dialog: the licence's name, the product's version, an Indonesian summary and the
// full (binding) English text in a read-only, scrollable box. "Tutup" or Escape closes it.
#pragma once

#include <optional>

#include "views/dialogs/modal_dialog.h"

namespace kavro {

class LicenceDialog {
 public:
  static constexpr const char* kSummary =
      "Ringkasan: aplikasi ini boleh dipakai, disalin, diubah, dan dibagikan secara bebas, termasuk untuk "
      "keperluan komersial, selama pemberitahuan hak cipta dan izin ini disertakan. Aplikasi diberikan apa "
      "adanya, tanpa jaminan. Teks berbahasa Inggris di bawah ini adalah versi yang mengikat secara hukum.";

  // Builds, places and shows one dialog; returns at once with its widgets.
  static LicenceDialog show(const DialogEnv& env);

  tk::Widget dialog, body, heading, version, summary, frame, teks, scrollbar;
  std::optional<IconButton> tutup;
};

}  // namespace kavro
