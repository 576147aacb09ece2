// The update dialog: the offered version and the running one, the release notes, "Unduh Sekarang"
// and "Nanti", and a status line for the download. The download flow itself belongs to the caller
// (AppServices); this class builds the widgets and knows the texts and colours of each state:
//
//   state        button text, icon               status line
//   ready        "Unduh Sekarang", "download"    empty
//   no address   unchanged                       "[!] Metadata rilis tidak memuat alamat berkas." (danger)
//   running      "Mengunduh...", "download"      "Menyiapkan unduhan..." (fg3), "Mengunduh... N%" (fg2)
//   finished     "Buka Folder", "folder"         "Tersimpan: <path>" (accent)
//   failed       "Coba Lagi", "download"         "[!] Unduhan gagal: <error>" (danger)
//
// The dialog owns its state: the object lives exactly as long as its toplevel (it is freed when
// the toplevel is destroyed), so workers hold it only weakly. UI thread only.
//
// Its widgets, by name: the toplevel update_dialog (titled "Pembaruan Tersedia"; one opened while
// another is open gets a number after the name) holding update_body, which holds, top to bottom,
// update_heading, update_version, update_notes (only when the record has notes; left unpacked when
// the screen has no room for any of them), update_separator, the row update_actions with the
// buttons update_download_btn (its texts as above) and update_later_btn ("Nanti"), and the status
// line update_status.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "views/dialogs/modal_dialog.h"

namespace kavro {

// The implicit constructors and destructor can throw only inside nlohmann::json's own noexcept
// destructor, whose flattening of nested values allocates (any class holding a json is flagged).
// NOLINTNEXTLINE(bugprone-exception-escape): the library's, not this class's
class UpdateDialog {
 public:
  using Ptr = std::shared_ptr<UpdateDialog>;
  using Ref = std::weak_ptr<UpdateDialog>;
  // Called by the download button with the dialog itself.
  using DownloadAction = std::function<void(const Ptr&)>;

  // The most of the notes shown; "…" ends them when anything was left out.
  static constexpr std::size_t kMaxNotesChars = 2000;
  static constexpr std::size_t kMaxNotesLines = 30;

  // Builds, places and shows one dialog for the release record `info`: the version as served, on
  // one line, and notes_excerpt of the notes. On a screen too small for it the notes are cut
  // further, down to no notes label at all. Keeps a copy of the record in `info`
  // (bounded_json_copy: members nested deeper than kMaxJsonDepth are left out).
  static Ptr show(const DialogEnv& env, const nlohmann::json& info, DownloadAction on_download);

  // A member of the record as text; "" when it is missing or empty (null, false, 0, "", [], {}).
  static std::string record_text(const nlohmann::json& info, const char* key);

  bool exists() const { return dlg_.exists(); }
  void show_no_address();
  void show_running();
  void show_progress(int persen);
  // Each of these writes the status line; the notes give way when it no longer fits the screen.
  // A click on the button then runs `open_folder`; it never downloads again.
  void show_finished(const std::filesystem::path& tujuan, Command open_folder);
  void show_failed(const std::string& galat);

  nlohmann::json info;
  // Whether a download of this dialog is running (UI thread only).
  bool _unduh_jalan = false;

 private:
  // The record's "version" as shown ("?" when missing) and its notes ("" when empty).
  static std::string version_text(const nlohmann::json& info);
  static std::string notes_text(const nlohmann::json& info);
  // The notes as shown: the first kMaxNotesChars characters (whole UTF-8 characters) and
  // kMaxNotesLines lines, then "…" when anything was left out.
  static std::string notes_excerpt(const std::string& notes);

  // Shortens the notes label until the dialog fits the screen's height; forgets its packing when
  // nothing of the notes is left. Run when the dialog is built and whenever the status line
  // changes, since a long status (a failure's reason, the destination path) wraps onto more lines.
  void fit_to_screen();
  // Moves a shown dialog up when it has grown past the bottom of the screen.
  void keep_on_screen() const;
  // The status line's text in a palette role, read from the active palette now; then the fit.
  void set_status(const std::string& text, PaletteRole role);

  std::function<const Palette&()> palette_;
  tk::Widget dlg_, notes_, status_;
  std::optional<IconButton> unduh_;
  // How many characters of the record's notes the label shows (0: no notes label).
  std::size_t notes_shown_ = 0;
};

}  // namespace kavro
