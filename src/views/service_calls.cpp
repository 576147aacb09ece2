#include "views/service_calls.h"

#if __has_include("services/kavro_updater.h")
#define KAVRO_HAVE_SERVICES 1
#include "services/kavro_updater.h"
#include "services/kavro_usage.h"
#include "services/release_download.h"
#endif

#include <stdexcept>

namespace kavro {

#ifdef KAVRO_HAVE_SERVICES
#error "bind the real services here"
#else

// Until the services are part of the build: no check, no report, no download.
ServiceCalls default_service_calls() {
  ServiceCalls c;
  c.fetch_release = [](const std::string&, double) -> std::optional<nlohmann::json> { return std::nullopt; };
  c.is_newer = [](const nlohmann::json&, const std::string&) { return false; };
  c.package_url = [](const nlohmann::json&) { return std::string(); };
  c.destination = [](const std::string&, const std::string&, const std::filesystem::path& folder) {
    return folder / "download.zip";
  };
  c.download = [](const std::string&, const std::filesystem::path&, const std::function<void(int)>&,
                  const std::function<bool()>&) -> std::filesystem::path {
    throw std::runtime_error("unduhan tidak tersedia");
  };
  c.record_start = [](const std::filesystem::path&) -> std::optional<UsageReport> { return std::nullopt; };
  c.send_report = [](const std::string&, const std::string&, const UsageReport&) { return false; };
  c.mark_reported = [](const std::filesystem::path&, const UsageReport&) {};
  c.count_donation_nag = [](const std::filesystem::path&, int) { return false; };
  return c;
}

#endif

}  // namespace kavro
