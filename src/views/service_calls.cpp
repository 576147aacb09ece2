#include "views/service_calls.h"

#include "config/app_config.h"
#include "services/kavro_updater.h"
#include "services/kavro_usage.h"
#include "services/release_download.h"

#include <memory>
#include <mutex>

namespace kavro {

namespace {

// The usage session of one state path, shared by the calls of one set of services. A new path
// (the data folder is computed afresh at each use) starts a new session.
class UsageSessions {
 public:
  // The caller holds the session for its call: one replaced meanwhile stays alive until then.
  std::shared_ptr<UsageSession> on(const std::filesystem::path& state) {
    const std::lock_guard<std::mutex> guard(mutex_);
    if (!session_ || session_->state_path != state) session_ = std::make_shared<UsageSession>(state);
    return session_;
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<UsageSession> session_;
};

}  // namespace

ServiceCalls default_service_calls(const HttpTrust& trust) {
  ServiceCalls c;
  c.fetch_release = [trust](const std::string& url, double timeout,
                            const std::function<bool()>& stop_requested) {
    return KAVROUpdater(url, AppConfig::VERSION, trust).fetch(timeout, stop_requested);
  };
  c.is_newer = [](const nlohmann::json& info, const std::string& local_version) {
    return info.is_object() && info.contains("version") &&
           is_newer(info["version"], nlohmann::json(local_version));
  };
  c.package_url = [](const nlohmann::json& info) { return release_package_url(info); };
  c.destination = [](const std::string& url, const std::string& versi, const std::filesystem::path& folder) {
    return _tujuan_unduhan(url, versi, folder);
  };
  c.download = [trust](const std::string& url, const std::filesystem::path& destination,
                       const std::function<void(int)>& progress,
                       const std::function<bool()>& stop_requested) {
    return download_release(url, destination, progress, stop_requested, DownloadLimits{}, trust);
  };
  // One start sequence reads the usage state once: the three usage calls of these services share
  // one session (per state path), the usage worker's marking included.
  const auto usage = std::make_shared<UsageSessions>();
  c.record_start = [usage](const std::filesystem::path& state) -> std::optional<UsageReport> {
    const UsageSession::Start start = usage->on(state)->record_start();
    if (!start.event) return std::nullopt;
    UsageReport r;
    r.event = *start.event;
    r.device_id = start.device_id;
    r.count = start.count;
    return r;
  };
  c.send_report = [trust](const std::string& url, const std::string& version, const UsageReport& r,
                          double timeout, const std::function<bool()>& stop_requested) {
    return report_activity(trust, url, version, r.event, r.device_id, r.count, timeout, stop_requested);
  };
  c.mark_reported = [usage](const std::filesystem::path& state, const UsageReport& r) {
    usage->on(state)->mark_reported(r.event, r.count);
  };
  c.count_donation_nag = [usage](const std::filesystem::path& state, int limit) {
    const std::shared_ptr<UsageSession> session = usage->on(state);
    if (!session->donation_nag_allowed(limit)) return false;
    session->mark_donation_nag();
    return true;
  };
  return c;
}

}  // namespace kavro
