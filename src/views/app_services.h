// The start-up services and the information dialogs of the main window: the first-run About
// dialog, the release check (automatic at start, manual from the About dialog) with its update
// dialog and package download, the daily usage report and the donation reminder.
//
// UI thread only. The blocking work (release check, usage report, download) runs as jobs of the
// window's runner, each in a lane of its own; results come back as callables posted through the
// job, which the runner drops once it is closed. Each network call is handed its job's stop
// request, so closing the runner ends a check or report that waits on the network at once; a
// stopped job shows nothing and marks nothing as reported. Nothing here outlives the object: its
// timers are cancelled and its callbacks turn into no-ops when it is destroyed.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "config/app_config.h"
#include "tk/runner.h"
#include "views/dialogs/about_dialog.h"
#include "views/dialogs/donation_dialog.h"
#include "views/dialogs/licence_dialog.h"
#include "views/dialogs/modal_dialog.h"
#include "views/dialogs/update_dialog.h"
#include "views/service_calls.h"

namespace kavro {

class AppServices {
 public:
  static constexpr int kFirstRunAboutDelayMs = 300;
  static constexpr int kDonationNagDelayMs = 900;
  // Seconds the release check and the usage report wait for data before giving up.
  static constexpr double kCheckTimeout = 5.0;
  static constexpr double kReportTimeout = 3.0;

  struct Context {
    DialogEnv dialogs;  // root, active palette, application icon
    // The endpoints; an empty one is not configured (no check, no report).
    std::string update_check_url = AppConfig::UPDATE_CHECK_URL;
    std::string usage_url = AppConfig::USAGE_URL;
    // Whom the real services trust for the servers' certificates (the system's store by default).
    HttpTrust trust;
    // The waits of the two; tests lengthen them to tell a stop from a time-out.
    double check_timeout = kCheckTimeout;
    double report_timeout = kReportTimeout;
    // Computed afresh at each use; empty functions mean the platform's folders.
    std::function<std::filesystem::path()> data_dir;
    std::function<std::filesystem::path()> downloads_dir;
    // Empty members mean the real services.
    ServiceCalls calls;
  };

  AppServices(tk::Runner& runner, Context context);
  ~AppServices();
  AppServices(const AppServices&) = delete;
  AppServices& operator=(const AppServices&) = delete;

  // The four start-up services, in this order.
  void _maybe_show_about_on_first_run();
  void _check_updates_async(bool manual = false);
  void _report_usage_async();
  void _maybe_show_donation_nag();

  // The About dialog; each call opens a new one.
  void show_about();

 private:
  // Dialogs; each call opens a new one.
  void show_donation_nag();
  UpdateDialog::Ptr _show_update_dialog(const nlohmann::json& info);

  // Hands an "https:" or "mailto:" address to the desktop; anything else is refused (false).
  static bool open_address(const std::string& address);

  // Results of a release check (UI thread): a newer release (or none), or a failed check.
  void _on_update_checked(const std::optional<nlohmann::json>& info, bool manual);
  void _on_update_check_failed(bool manual);
  void show_license();
  // Links: the donation page and the contact address.
  void open_support();
  void open_contact();

  // The release download of an update dialog.
  void _download_update(const UpdateDialog::Ptr& dlg);
  // From a download worker: runs fn on the UI thread while the job is current and the dialog
  // still exists; returns whether it was queued.
  static bool _ui_after(const tk::Runner::Job& job, const UpdateDialog::Ref& dlg,
                        std::function<void(UpdateDialog&)> fn);
  static void _unduhan_selesai(UpdateDialog& dlg, const std::filesystem::path& tujuan);
  static void _unduhan_gagal(UpdateDialog& dlg, const std::filesystem::path& tujuan,
                             const std::string& galat);
  static void _buka_folder(const std::filesystem::path& folder);

  std::filesystem::path _first_run_flag_path() const;
  std::filesystem::path _usage_state_path() const;

  // A callable that does nothing once this object is gone.
  std::function<void()> guarded(std::function<void(AppServices&)> fn);
  void message(const std::string& icon, const std::string& text) const;
  std::filesystem::path data_dir() const;
  std::filesystem::path downloads_dir() const;

  tk::Runner& runner_;
  Context ctx_;
  // True at a start on which the first-run About dialog was scheduled.
  bool _about_shown_on_start = false;
  tk::Runner::Lane usage_lane_;
  tk::ScopedTimer about_timer_, nag_timer_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace kavro
