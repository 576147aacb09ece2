// The calls the start-up services make into the network and usage-state services, gathered in one
// place: AppServices runs them (on its workers where they block) and tests may replace any of them.
// default_service_calls() binds the real services, trusting `trust` for the servers' certificates;
// its three usage-state calls share one UsageSession, so a start sequence reads the usage state
// once and writes it once per change.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "services/https_client.h"

namespace kavro {

// One usage report that is due: the event ("first_run" or "active"), the installation id and the
// number of starts it covers.
struct UsageReport {
  std::string event;
  std::string device_id;
  long long count = 1;
};

struct ServiceCalls {
  // The release metadata at `url`, or nullopt when the check failed (network, status, damaged
  // body, no "version") or `stop_requested()` turned true before the answer was in. Blocks; runs
  // on a worker.
  std::function<std::optional<nlohmann::json>(const std::string& url, double timeout,
                                              const std::function<bool()>& stop_requested)>
      fetch_release;
  // Whether the record's "version" is newer than `local_version`.
  std::function<bool(const nlohmann::json& info, const std::string& local_version)> is_newer;
  // The package address of a record ("url", else "download_url", else "").
  std::function<std::string(const nlohmann::json& info)> package_url;
  // Where a package from `url` goes in `folder`: a name not taken yet.
  std::function<std::filesystem::path(const std::string& url, const std::string& versi,
                                      const std::filesystem::path& folder)>
      destination;
  // Streams the package at `url` to `destination`; `progress(percent)` is called on the worker for
  // each block when the length is known. Returns the path written; throws std::exception (with its
  // partial file removed) on failure or when `stop_requested()` turns true. Blocks; runs on a worker.
  std::function<std::filesystem::path(const std::string& url, const std::filesystem::path& destination,
                                      const std::function<void(int)>& progress,
                                      const std::function<bool()>& stop_requested)>
      download;

  // Records one start in the usage-state file; returns the report that is due, if any.
  std::function<std::optional<UsageReport>(const std::filesystem::path& state)> record_start;
  // Sends a report; true on a 2xx answer, false on a failure or when `stop_requested()` turned
  // true before the answer was in. Blocks; runs on a worker.
  std::function<bool(const std::string& url, const std::string& version, const UsageReport& report,
                     double timeout, const std::function<bool()>& stop_requested)>
      send_report;
  // Marks a sent report in the usage-state file. Runs on the worker.
  std::function<void(const std::filesystem::path& state, const UsageReport& report)> mark_reported;
  // Counts one donation reminder while the count is below `limit`; returns whether it counted.
  std::function<bool(const std::filesystem::path& state, int limit)> count_donation_nag;
};

ServiceCalls default_service_calls(const HttpTrust& trust = {});

}  // namespace kavro
