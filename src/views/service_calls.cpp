#include "views/service_calls.h"

#include "config/app_config.h"
#include "services/kavro_updater.h"
#include "services/kavro_usage.h"
#include "services/release_download.h"

namespace kavro {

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
  c.record_start = [](const std::filesystem::path& state) -> std::optional<UsageReport> {
    const UsagePing ping(state);
    ping.record_use();
    UsageReport r;
    r.device_id = ping.device_id();
    const std::optional<std::string> event = ping.pending_event();
    if (!event) return std::nullopt;
    r.event = *event;
    r.count = ping.pending_count();
    return r;
  };
  c.send_report = [trust](const std::string& url, const std::string& version, const UsageReport& r,
                          double timeout, const std::function<bool()>& stop_requested) {
    return report_activity(trust, url, version, r.event, r.device_id, r.count, timeout, stop_requested);
  };
  c.mark_reported = [](const std::filesystem::path& state, const UsageReport& r) {
    UsagePing(state).mark_reported(r.event, r.count);
  };
  c.count_donation_nag = [](const std::filesystem::path& state, int limit) {
    const UsagePing ping(state);
    if (!ping.donation_nag_allowed(limit)) return false;
    ping.mark_donation_nag();
    return true;
  };
  return c;
}

}  // namespace kavro
