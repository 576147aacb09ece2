/*
 * Downloads the release metadata and offers it only if its version beats the local one. check()
 * builds on fetch(), which leaves judging the body to parse_release_metadata; both turn failures
 * into an absent result.
 */
#include "services/kavro_updater.h"

#include "services/https_client.h"

namespace kavro {

KAVROUpdater::KAVROUpdater(std::string check_url_, std::string local_version_, HttpTrust trust_)
    : check_url(std::move(check_url_)), local_version(std::move(local_version_)), trust(std::move(trust_)) {}

std::optional<nlohmann::json> KAVROUpdater::fetch(double timeout,
                                                  const std::function<bool()>& stop_requested) const {
  if (check_url.empty()) return std::nullopt;
  try {
    const HttpResponse response =
        https_get(check_url, kUserAgent, timeout, kMaxBodyBytes, stop_requested, deadline_factor, trust);
    return parse_release_metadata(response.body);
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<nlohmann::json> KAVROUpdater::check(double timeout,
                                                  const std::function<bool()>& stop_requested) const {
  std::optional<nlohmann::json> info = fetch(timeout, stop_requested);
  try {
    // fetch() yields only metadata with a non-empty "version", so this lookup finds an existing
    // member and does not insert a null into the returned object.
    if (info && is_newer((*info)["version"], nlohmann::json(local_version))) return info;
  } catch (...) {
    // A version the comparison cannot read counts as damaged.
  }
  return std::nullopt;
}

}  // namespace kavro
