/*
 * Fills a ModalDialog with the application's identity, the note on usage statistics and the
 * support section, and shows it as the last step. Everything hangs off the frames of that one
 * object, and the order of the pack calls alone decides what stands above what. The object itself
 * lives only until show returns: the window stays open, and later clicks run the copies of the
 * actions handed to the links and buttons.
 */
#include "views/dialogs/about_dialog.h"

namespace kavro {
namespace {

constexpr const char* kPrivacyNote =
    "Aplikasi mengirim statistik pemakaian maksimal sekali sehari (versi, sistem operasi, dan ID "
    "instalasi acak) untuk menghitung jumlah instalasi dan perangkat aktif. ID tersebut bukan identitas "
    "pribadi dan tidak memuat nama atau email.";

}  // namespace

void AboutDialog::show(const DialogEnv& env, const Actions& actions) {
  ModalDialog d(env, "about", "Tentang " + AppConfig::APP_NAME, 34, 26);
  const tk::Widget& body = d.body();
  const std::string bg2 = d.color(&Palette::bg2);

  // A frame of its own lets the icon and the titles stand side by side, while the body goes on
  // stacking everything else from top to bottom.
  const tk::Widget identitas = body.create_named("frame", "about_identity", "-background", bg2);
  identitas.pack();
  // Without an icon the titles are the frame's only content, so the block shrinks to them and
  // still sits centred in the body.
  if (env.app_icon) {
    const tk::Widget icon = identitas.create_named("label", "about_icon", "-image", env.app_icon,
                                                   "-borderwidth", 0, "-background", bg2);
    icon.pack("-side", "left", "-padx", tk::list(0, 14));
  }
  const tk::Widget teks = identitas.create_named("frame", "about_titles", "-background", bg2);
  teks.pack("-side", "left", "-anchor", "w");
  const tk::Widget name = d.text(teks, "about_name", AppConfig::APP_NAME, 18, "bold", &Palette::fg);
  name.configure("-anchor", "w");
  name.pack("-anchor", "w");
  const tk::Widget version =
      d.text(teks, "about_version", "Versi " + AppConfig::VERSION, 9, "bold", &Palette::accent);
  version.configure("-anchor", "w");
  version.pack("-anchor", "w", "-pady", tk::list(2, 0));
  const tk::Widget lisensi =
      d.link(teks, "about_licence_link", "Lisensi " + AppConfig::LICENSE_NAME, 8, actions.show_license);
  lisensi.configure("-anchor", "w");
  lisensi.pack("-anchor", "w", "-pady", tk::list(1, 0));

  d.text(body, "about_description", AppConfig::APP_DESCRIPTION, 10, nullptr, &Palette::fg3)
      .pack("-pady", tk::list(10, 0));
  d.text(body, "about_developer", "Dikembangkan oleh: " + AppConfig::APP_AUTHOR, 9, "bold", &Palette::fg2)
      .pack("-pady", tk::list(8, 0));
  d.link(body, "about_contact_link", "Email: " + AppConfig::CONTACT_EMAIL, 9, actions.open_contact)
      .pack("-pady", tk::list(2, 0));
  // The note is one string without line breaks; wrapped at 360 pixels it grows downwards instead
  // of setting the width of the whole dialog.
  const tk::Widget privacy = d.text(body, "about_privacy", kPrivacyNote, 8, nullptr, &Palette::fg3);
  privacy.configure("-wraplength", 360, "-justify", "center");
  privacy.pack("-pady", tk::list(6, 0));

  d.separator(body, "about_separator");

  d.text(body, "about_support_caption", "Dukung pengembangan aplikasi ini", 9, nullptr, &Palette::fg2).pack();
  d.link(body, "about_support_link", AppConfig::SUPPORT_URL, 10, actions.open_support)
      .pack("-pady", tk::list(4, 0));

  const tk::Widget row = d.button_row(body, "about_actions");
  row.pack("-pady", tk::list(18, 0));
  const IconButton saweria =
      d.primary_button(row, "about_support_btn", "Buka Saweria", "heart", actions.open_support);
  const IconButton cek = d.secondary_button(row, "about_check_btn", "Cek Pembaruan", "refresh",
                                            &Palette::accent, actions.check_updates);
  // The closer holds the window's handle rather than d, so it still works once this function has
  // returned.
  const IconButton tutup =
      d.secondary_button(row, "about_close_btn", "Tutup", "cross", &Palette::fg3, d.closer());
  ModalDialog::pack_buttons({&saweria, &cek, &tutup});

  // Has to stay last: it measures the finished content and only then brings the window on screen.
  d.centre();
}

}  // namespace kavro
