/*
 * Builds the donation reminder on a ModalDialog: a heading, a wrapped text, a link and a row of
 * two buttons, placed and shown at the end. The link and the primary button each get a copy of the
 * same command, so both do the same and neither closes the dialog by itself.
 */
#include "views/dialogs/donation_dialog.h"

namespace kavro {
namespace {

constexpr const char* kText =
    "Bila KAVRO Pro membantu pekerjaan Anda, dukungan sekecil apa pun membuat pengembangannya terus "
    "berjalan.";

}  // namespace

void DonationDialog::show(const DialogEnv& env, const Command& open_support) {
  ModalDialog d(env, "donation", "Dukung " + AppConfig::APP_NAME, 34, 26);
  const tk::Widget& body = d.body();

  d.text(body, "donation_heading", "Aplikasi ini gratis dan tanpa iklan", 14, "bold", &Palette::fg).pack();
  const tk::Widget text = d.text(body, "donation_text", kText, 9, nullptr, &Palette::fg3);
  // The limit keeps the text's single long line from widening the dialog.
  text.configure("-wraplength", 340, "-justify", "center");
  text.pack("-pady", tk::list(10, 0));
  d.link(body, "donation_link", AppConfig::SUPPORT_URL, 10, open_support).pack("-pady", tk::list(10, 0));

  const tk::Widget row = d.button_row(body, "donation_actions");
  row.pack("-pady", tk::list(18, 0));
  const IconButton saweria =
      d.primary_button(row, "donation_support_btn", "Buka Saweria", "heart", open_support);
  const IconButton tutup =
      d.secondary_button(row, "donation_close_btn", "Tutup", "cross", &Palette::fg3, d.closer());
  ModalDialog::pack_buttons({&saweria, &tutup});

  d.centre();
}

}  // namespace kavro
