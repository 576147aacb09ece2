#include "views/dialogs/about_dialog.h"

namespace kavro {
namespace {

constexpr const char* kPrivacyNote =
    "Aplikasi mengirim statistik pemakaian maksimal sekali sehari (versi, sistem operasi, dan ID "
    "instalasi acak) untuk menghitung jumlah instalasi dan perangkat aktif. ID tersebut bukan identitas "
    "pribadi dan tidak memuat nama atau email.";

}  // namespace

AboutDialog AboutDialog::show(const DialogEnv& env, const Actions& actions) {
  ModalDialog d(env, "Tentang " + AppConfig::APP_NAME, 34, 26);
  AboutDialog a;
  a.about = d.window;
  a.body = d.body;
  const std::string bg2 = d.color(&Palette::bg2);

  a.identitas = a.body.create("frame", "-background", bg2);
  a.identitas.pack();
  if (env.app_icon) {
    a.icon = a.identitas.create("label", "-image", env.app_icon, "-borderwidth", 0, "-background", bg2);
    a.icon.pack("-side", "left", "-padx", tk::list(0, 14));
  }
  a.teks = a.identitas.create("frame", "-background", bg2);
  a.teks.pack("-side", "left", "-anchor", "w");
  a.name = d.text(a.teks, AppConfig::APP_NAME, 18, "bold", &Palette::fg);
  a.name.configure("-anchor", "w");
  a.name.pack("-anchor", "w");
  a.version = d.text(a.teks, "Versi " + AppConfig::VERSION, 9, "bold", &Palette::accent);
  a.version.configure("-anchor", "w");
  a.version.pack("-anchor", "w", "-pady", tk::list(2, 0));
  a.lisensi = d.link(a.teks, "Lisensi " + AppConfig::LICENSE_NAME, 8, actions.show_license);
  a.lisensi.configure("-anchor", "w");
  a.lisensi.pack("-anchor", "w", "-pady", tk::list(1, 0));

  a.description = d.text(a.body, AppConfig::APP_DESCRIPTION, 10, nullptr, &Palette::fg3);
  a.description.pack("-pady", tk::list(10, 0));
  a.developer = d.text(a.body, "Dikembangkan oleh: " + AppConfig::APP_AUTHOR, 9, "bold", &Palette::fg2);
  a.developer.pack("-pady", tk::list(8, 0));
  a.kontak = d.link(a.body, "Email: " + AppConfig::CONTACT_EMAIL, 9, actions.open_contact);
  a.kontak.pack("-pady", tk::list(2, 0));
  a.privacy = d.text(a.body, kPrivacyNote, 8, nullptr, &Palette::fg3);
  a.privacy.configure("-wraplength", 360, "-justify", "center");
  a.privacy.pack("-pady", tk::list(6, 0));

  a.separator = d.separator(a.body);

  a.caption = d.text(a.body, "Dukung pengembangan aplikasi ini", 9, nullptr, &Palette::fg2);
  a.caption.pack();
  a.link = d.link(a.body, AppConfig::SUPPORT_URL, 10, actions.open_support);
  a.link.pack("-pady", tk::list(4, 0));

  a.actions = d.button_row(a.body);
  a.actions.pack("-pady", tk::list(18, 0));
  a.saweria.emplace(d.primary_button(a.actions, "Buka Saweria", "heart", actions.open_support));
  a.cek.emplace(
      d.secondary_button(a.actions, "Cek Pembaruan", "refresh", &Palette::accent, actions.check_updates));
  a.tutup.emplace(d.secondary_button(a.actions, "Tutup", "cross", &Palette::fg3, d.closer()));
  ModalDialog::pack_buttons({&*a.saweria, &*a.cek, &*a.tutup});

  d.centre();
  return a;
}

}  // namespace kavro
