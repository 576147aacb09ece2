// The donation reminder: a short invitation to support the free application, with the donation
// page's address and "Buka Saweria"; only "Tutup" and the title bar's close box close it.
#pragma once

#include <optional>

#include "views/dialogs/modal_dialog.h"

namespace kavro {

class DonationDialog {
 public:
  static constexpr const char* kText =
      "Bila KAVRO Pro membantu pekerjaan Anda, dukungan sekecil apa pun membuat pengembangannya terus "
      "berjalan.";

  // Builds, places and shows one reminder; `open_support` serves the link and "Buka Saweria".
  static DonationDialog show(const DialogEnv& env, const Command& open_support);

  tk::Widget dialog, body, heading, text, link, actions;
  std::optional<IconButton> saweria, tutup;
};

}  // namespace kavro
