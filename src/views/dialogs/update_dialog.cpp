#include "views/dialogs/update_dialog.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "util/json_bounds.h"
#include "util/text_excerpt.h"
#include "util/text_util.h"

namespace kavro {
namespace {

// Empty in the release record's sense: null, false, 0, "", [] and {}.
bool empty_value(const nlohmann::json& v) {
  if (v.is_null()) return true;
  if (v.is_boolean()) return !v.get<bool>();
  if (v.is_number()) return v == 0;
  if (v.is_string() || v.is_array() || v.is_object()) return v.empty();
  return false;
}

// A value as text; one nested deeper than outside data may be reads as "" (the writer recurses).
std::string as_text(const nlohmann::json& v) {
  if (v.is_string()) return v.get<std::string>();
  return json_value_depth_within(v) ? v.dump() : std::string();
}

constexpr int kWrapPx = 340;

}  // namespace

std::string UpdateDialog::version_text(const nlohmann::json& info) {
  if (!info.is_object() || !info.contains("version")) return "?";
  return as_text(info["version"]);
}

std::string UpdateDialog::record_text(const nlohmann::json& info, const char* key) {
  if (!info.is_object() || !info.contains(key) || empty_value(info[key])) return {};
  return as_text(info[key]);
}

std::string UpdateDialog::notes_text(const nlohmann::json& info) { return record_text(info, "notes"); }

UpdateDialog::Ptr UpdateDialog::show(const DialogEnv& env, const nlohmann::json& info,
                                     DownloadAction on_download) {
  // The version as served: the check delivers none longer than 64 bytes.
  const std::string versi = version_text(info);
  const std::string notes = notes_text(info);
  const std::string catatan = notes_excerpt(notes);
  ModalDialog d(env, "update", "Pembaruan Tersedia", 30, 24);
  auto u = std::make_shared<UpdateDialog>();
  // nlohmann's copy recurses: only what nests at most kMaxJsonDepth levels is copied.
  u->info = bounded_json_copy(info);
  u->palette_ = env.palette;
  u->dlg_ = d.window();
  const tk::Widget& body = d.body();

  d.text(body, "update_heading", "Pembaruan Tersedia", 15, "bold", &Palette::fg).pack("-anchor", "w");
  d.text(body, "update_version", "Versi baru v" + versi + " (Anda: v" + AppConfig::VERSION + ")", 10, "bold",
         &Palette::accent)
      .pack("-anchor", "w", "-pady", tk::list(4, 0));
  if (!catatan.empty()) {
    u->notes_ = d.text(body, "update_notes", catatan, 9, nullptr, &Palette::fg3);
    u->notes_.configure("-justify", "left", "-wraplength", kWrapPx);
    u->notes_.pack("-anchor", "w", "-pady", tk::list(8, 0));
  }
  d.separator(body, "update_separator");
  const tk::Widget row = d.button_row(body, "update_actions");
  row.pack("-anchor", "w");

  // The button holds the dialog weakly: the dialog's state must not keep itself alive.
  Ref weak = u;
  u->unduh_.emplace(d.primary_button(row, "update_download_btn", "Unduh Sekarang", "download",
                                     [weak, on_download = std::move(on_download)] {
                                       if (Ptr self = weak.lock(); self && on_download) on_download(self);
                                     }));
  const IconButton nanti =
      d.secondary_button(row, "update_later_btn", "Nanti", "cross", &Palette::fg3, d.closer());
  ModalDialog::pack_buttons({&*u->unduh_, &nanti});

  u->status_ = d.text(body, "update_status", "", 9, nullptr, &Palette::fg3);
  u->status_.configure("-anchor", "w", "-justify", "left", "-wraplength", kWrapPx);
  u->status_.pack("-anchor", "w", "-pady", tk::list(12, 0));

  // The toplevel owns the state: this command is freed, and the state with it, when it is destroyed.
  u->dlg_.callback([u] {});

  u->notes_shown_ = utf8_length(catatan);
  u->fit_to_screen();
  d.centre();
  return u;
}

std::string UpdateDialog::notes_excerpt(const std::string& notes) {
  return text_excerpt(notes, kMaxNotesChars, kMaxNotesLines);
}

void UpdateDialog::fit_to_screen() {
  if (notes_shown_ == 0 || !dlg_.exists()) return;
  tk::Interp& in = dlg_.interp();
  // Only the height: the notes wrap at kWrapPx, so shortening them never makes the dialog narrower.
  const auto too_big = [&] {
    in.call("update", "idletasks");
    return dlg_.winfo_int("reqheight") > dlg_.winfo_int("screenheight");
  };
  // A short screen: the notes give way, half of their characters at a time, each time an excerpt
  // of the notes themselves; when no character is left the label goes, and the separator follows
  // the version line. What they gave stays given: a shorter status later does not bring it back.
  if (!too_big()) return;
  // The notes as the record holds them (the dialog's copy keeps every notes value it showed).
  const std::string notes = notes_text(info);
  do {
    notes_shown_ /= 2;
    if (notes_shown_ == 0) {
      notes_.configure("-text", "");
      notes_.pack_forget();
      return;
    }
    notes_.configure("-text", text_excerpt(notes, notes_shown_, kMaxNotesLines));
  } while (too_big());
}

void UpdateDialog::keep_on_screen() const {
  if (!dlg_.exists()) return;
  tk::Interp& in = dlg_.interp();
  in.call("update", "idletasks");
  // The place centre() gave it, or where it has been moved since: "WxH+X+Y".
  const std::string geometry = in.call("wm", "geometry", dlg_).str();
  int w = 0, h = 0, x = 0, y = 0;
  char x_sign = 0, y_sign = 0;
  if (std::sscanf(geometry.c_str(), "%dx%d%c%d%c%d", &w, &h, &x_sign, &x, &y_sign, &y) != 6 || y_sign != '+')
    return;
  const int height = dlg_.winfo_int("reqheight");
  const int bottom = dlg_.winfo_int("screenheight");
  if (y + height <= bottom) return;
  const int top = std::max(0, bottom - height);
  in.call("wm", "geometry", dlg_, std::string(1, x_sign) + std::to_string(x) + "+" + std::to_string(top));
}

void UpdateDialog::set_status(const std::string& text, PaletteRole role) {
  status_.configure("-text", text, "-foreground", palette_().*role);
  fit_to_screen();
  keep_on_screen();
}

void UpdateDialog::show_no_address() {
  set_status("[!] Metadata rilis tidak memuat alamat berkas.", &Palette::danger);
}

void UpdateDialog::show_running() {
  unduh_->label.configure("-text", "Mengunduh...");
  set_status("Menyiapkan unduhan...", &Palette::fg3);
}

void UpdateDialog::show_progress(int persen) {
  set_status("Mengunduh... " + std::to_string(persen) + "%", &Palette::fg2);
}

void UpdateDialog::show_finished(const std::filesystem::path& tujuan, Command open_folder) {
  set_status("Tersimpan: " + tujuan.string(), &Palette::accent);
  unduh_->set_icon("folder");
  unduh_->label.configure("-text", "Buka Folder");
  unduh_->_command = std::move(open_folder);
}

void UpdateDialog::show_failed(const std::string& galat) {
  unduh_->label.configure("-text", "Coba Lagi");
  set_status("[!] Unduhan gagal: " + galat, &Palette::danger);
}

}  // namespace kavro
