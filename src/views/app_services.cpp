#include "views/app_services.h"

#include <cctype>
#include <system_error>
#include <utility>

#include "platform/platform.h"
#include "util/atomic_file.h"

namespace kavro {
namespace fs = std::filesystem;
namespace {

constexpr const char* kCheckTitle = "Cek Pembaruan";

template <class F>
void fill(F& member, const F& fallback) {
  if (!member) member = fallback;
}

}  // namespace

AppServices::AppServices(tk::Runner& runner, Context context) : runner_(runner), ctx_(std::move(context)) {
  const ServiceCalls d = default_service_calls(ctx_.trust);
  ServiceCalls& c = ctx_.calls;
  fill(c.fetch_release, d.fetch_release);
  fill(c.is_newer, d.is_newer);
  fill(c.package_url, d.package_url);
  fill(c.destination, d.destination);
  fill(c.download, d.download);
  fill(c.record_start, d.record_start);
  fill(c.send_report, d.send_report);
  fill(c.mark_reported, d.mark_reported);
  fill(c.count_donation_nag, d.count_donation_nag);
}

AppServices::~AppServices() { alive_.reset(); }

std::function<void()> AppServices::guarded(std::function<void(AppServices&)> fn) {
  return [this, alive = std::weak_ptr<int>(alive_), fn = std::move(fn)] {
    if (!alive.expired()) fn(*this);
  };
}

fs::path AppServices::data_dir() const { return ctx_.data_dir ? ctx_.data_dir() : platform::data_dir(); }

fs::path AppServices::downloads_dir() const {
  return ctx_.downloads_dir ? ctx_.downloads_dir() : platform::downloads_dir();
}

fs::path AppServices::_first_run_flag_path() const { return data_dir() / ".first_run_done"; }

fs::path AppServices::_usage_state_path() const { return data_dir() / ".usage_ping"; }

void AppServices::message(const std::string& icon, const std::string& text) const {
  try {
    ctx_.dialogs.root.interp().call("tk_messageBox", "-parent", ctx_.dialogs.root, "-title", kCheckTitle,
                                    "-message", text, "-icon", icon, "-type", "ok");
  } catch (const tk::TclError&) {
    // The window went away meanwhile: nobody to tell.
  }
}

// ---- First start -----------------------------------------------------------------------------

void AppServices::_maybe_show_about_on_first_run() {
  _about_shown_on_start = false;
  const fs::path flag = _first_run_flag_path();
  std::error_code ec;
  // Anything of that name counts, a folder or a dangling link included.
  if (fs::exists(fs::symlink_status(flag, ec))) return;
  _about_shown_on_start = true;
  try {
    fs::create_directories(flag.parent_path());
    write_file_atomically(flag, AppConfig::VERSION);
  } catch (const std::exception&) {
    // Best effort: without the flag the About dialog simply opens again next time.
  }
  about_timer_ = ctx_.dialogs.root.interp().schedule(kFirstRunAboutDelayMs,
                                                     guarded([](AppServices& s) { s.show_about(); }));
}

// ---- Release check ---------------------------------------------------------------------------

void AppServices::_check_updates_async(bool manual) {
  const std::string url = ctx_.update_check_url;
  if (url.empty()) {
    if (manual)
      message("info",
              "Fitur cek pembaruan belum dikonfigurasi.\n\nIsi kolom UPDATE_CHECK_URL pada config untuk "
              "mengaktifkannya.");
    return;
  }
  // Every check is its own lane: two checks in a row both report.
  runner_.start(tk::Runner::Lane{},
                [this, alive = std::weak_ptr<int>(alive_), url, manual, timeout = ctx_.check_timeout,
                 fetch = ctx_.calls.fetch_release, newer = ctx_.calls.is_newer](tk::Runner::Job& job) {
                  std::optional<nlohmann::json> info;
                  bool failed = false;
                  try {
                    info = fetch(url, timeout, job.stop_hook());
                    failed = !info;
                    if (info && !newer(*info, AppConfig::VERSION)) info.reset();
                  } catch (const std::exception&) {
                    info.reset();
                    failed = true;
                  }
                  // Once stopped (the window closing) the job tells nobody of its outcome, the failure
                  // the stop caused included.
                  if (job.stop_requested()) return;
                  // `this` is used on the UI thread only, after the liveness check.
                  job.post([this, alive, info = std::move(info), failed, manual] {
                    if (alive.expired()) return;
                    if (failed) {
                      _on_update_check_failed(manual);
                    } else {
                      _on_update_checked(info, manual);
                    }
                  });
                });
}

void AppServices::_on_update_checked(const std::optional<nlohmann::json>& info, bool manual) {
  try {
    if (info) {
      _show_update_dialog(*info);
    } else if (manual) {
      message("info", AppConfig::APP_NAME + " sudah versi terbaru (v" + AppConfig::VERSION + ").");
    }
  } catch (const tk::TclError&) {
    // A window that went away while the result was on its way.
  }
}

void AppServices::_on_update_check_failed(bool manual) {
  if (manual) message("warning", "Gagal memeriksa pembaruan. Periksa koneksi internet Anda, lalu coba lagi.");
}

// ---- Usage report and donation reminder ------------------------------------------------------

void AppServices::_report_usage_async() {
  const fs::path state = _usage_state_path();
  std::optional<UsageReport> due;
  try {
    due = ctx_.calls.record_start(state);
  } catch (const std::exception&) {
    return;
  }
  if (!due || ctx_.usage_url.empty()) return;
  runner_.start(usage_lane_,
                [state, url = ctx_.usage_url, report = *due, timeout = ctx_.report_timeout,
                 send = ctx_.calls.send_report, mark = ctx_.calls.mark_reported](tk::Runner::Job& job) {
                  // A stop (the window closing) ends a report still waiting for its answer, which then
                  // counts as not made: its starts stay pending for the next report. One whose 2xx
                  // answer is in is marked even when the window closed meanwhile: the endpoint has
                  // counted these starts.
                  if (send(url, AppConfig::VERSION, report, timeout, job.stop_hook())) mark(state, report);
                });
}

void AppServices::_maybe_show_donation_nag() {
  bool counted = false;
  try {
    counted = ctx_.calls.count_donation_nag(_usage_state_path(), AppConfig::DONATION_NAG_LIMIT);
  } catch (const std::exception&) {
    counted = false;
  }
  // The first-run About dialog carries the support section: it stands in for the reminder.
  if (!counted || _about_shown_on_start) return;
  nag_timer_ = ctx_.dialogs.root.interp().schedule(kDonationNagDelayMs,
                                                   guarded([](AppServices& s) { s.show_donation_nag(); }));
}

// ---- Dialogs and links -----------------------------------------------------------------------

void AppServices::show_about() {
  AboutDialog::Actions actions;
  actions.show_license = guarded([](AppServices& s) { s.show_license(); });
  actions.open_contact = guarded([](AppServices& s) { s.open_contact(); });
  actions.open_support = guarded([](AppServices& s) { s.open_support(); });
  actions.check_updates = guarded([](AppServices& s) { s._check_updates_async(true); });
  AboutDialog::show(ctx_.dialogs, actions);
}

void AppServices::show_license() { LicenceDialog::show(ctx_.dialogs); }

void AppServices::show_donation_nag() {
  DonationDialog::show(ctx_.dialogs, guarded([](AppServices& s) { s.open_support(); }));
}

bool AppServices::open_address(const std::string& address) { return platform::open_url(address); }

void AppServices::open_support() { open_address(AppConfig::SUPPORT_URL); }

void AppServices::open_contact() { open_address("mailto:" + AppConfig::CONTACT_EMAIL); }

UpdateDialog::Ptr AppServices::_show_update_dialog(const nlohmann::json& info) {
  return UpdateDialog::show(ctx_.dialogs, info,
                            [this, alive = std::weak_ptr<int>(alive_)](const UpdateDialog::Ptr& d) {
                              if (!alive.expired()) _download_update(d);
                            });
}

// ---- Release download ------------------------------------------------------------------------

void AppServices::_download_update(const UpdateDialog::Ptr& dlg) {
  if (!dlg || dlg->_unduh_jalan) return;
  const std::string url = ctx_.calls.package_url(dlg->info);
  if (url.empty()) {
    dlg->show_no_address();
    return;
  }
  fs::path tujuan;
  try {
    tujuan = ctx_.calls.destination(url, UpdateDialog::record_text(dlg->info, "version"), downloads_dir());
  } catch (const std::exception& e) {
    // No place to put it (no home folder): the button stays as it is.
    tk::report_callback_error(e.what());
    return;
  }
  dlg->_unduh_jalan = true;
  dlg->show_running();
  // A lane per download: a second dialog's download never cancels this one. The worker holds the
  // dialog weakly and never touches it; only its posts do, on the UI thread.
  const bool started = runner_.start(
      tk::Runner::Lane{},
      [weak = UpdateDialog::Ref(dlg), url, tujuan, download = ctx_.calls.download](tk::Runner::Job& job) {
        try {
          const fs::path written = download(
              url, tujuan,
              [&job, &weak](int persen) {
                _ui_after(job, weak, [persen](UpdateDialog& d) { d.show_progress(persen); });
              },
              job.stop_hook());
          _ui_after(job, weak, [written](UpdateDialog& d) { _unduhan_selesai(d, written); });
        } catch (const std::exception& e) {
          _ui_after(job, weak, [tujuan, galat = std::string(e.what())](UpdateDialog& d) {
            _unduhan_gagal(d, tujuan, galat);
          });
        }
      });
  if (!started) _unduhan_gagal(*dlg, tujuan, "aplikasi sedang ditutup");
}

bool AppServices::_ui_after(const tk::Runner::Job& job, const UpdateDialog::Ref& dlg,
                            std::function<void(UpdateDialog&)> fn) {
  return job.post([dlg, fn = std::move(fn)] {
    const UpdateDialog::Ptr d = dlg.lock();
    if (!d) return;
    try {
      if (d->exists()) fn(*d);
    } catch (const tk::TclError&) {
      // The dialog went away between the test and the change.
    }
  });
}

void AppServices::_unduhan_selesai(UpdateDialog& dlg, const fs::path& tujuan) {
  dlg._unduh_jalan = false;
  dlg.show_finished(tujuan, [folder = tujuan.parent_path()] { _buka_folder(folder); });
}

void AppServices::_unduhan_gagal(UpdateDialog& dlg, const fs::path& /*tujuan*/, const std::string& galat) {
  // The download service has already removed its partial file; the destination itself was never
  // written, so nothing of the user's is touched here.
  dlg._unduh_jalan = false;
  dlg.show_failed(galat);
}

void AppServices::_buka_folder(const fs::path& folder) { platform::open_folder(folder); }

}  // namespace kavro
