#pragma once
// The release check: fetches the release metadata (a small JSON object with "version" and
// optionally "url", "download_url", "notes") and decides whether it offers a newer version.
// Never fails its caller: every failure reads as absent. Starts no thread; blocks for the request,
// which an optional `stop_requested` (polled during the transfer) can end early.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/https_client.h"

namespace kavro {

// The version key of a value, normally a version text such as "v1.2.3": white space trimmed,
// every leading "v"/"V" dropped, split at ".", each part's leading run of ASCII digits read as a
// number (0 when it has none). Always at least one number; a run too large for 64 bits saturates.
std::vector<std::uint64_t> parse_version(std::string_view text);
// The same for any JSON value: a text as above; an empty value (null, false, 0, "", [], {}) as the
// empty text; any other value through its JSON text. A value nested deeper than kMaxJsonDepth
// (which no parsed metadata holds) throws std::length_error.
std::vector<std::uint64_t> parse_version(const nlohmann::json& value);

// Whether the key of `remote_version` is greater: compared number by number, a longer key winning
// over its own prefix ("1.0.0" is newer than "1.0").
bool is_newer(const nlohmann::json& remote_version, const nlohmann::json& local_version);

// Whether a value counts as empty: null, false, the number 0, "", [] or {}.
bool is_empty_value(const nlohmann::json& value);

// The longest "version" accepted, in bytes (of the text, or of the JSON text of another value).
inline constexpr std::size_t kMaxVersionBytes = 64;

// The release metadata in a body as the check reads it: absent for a body over 1 MiB, a byte-order
// mark, invalid UTF-8 or JSON, nesting deeper than kMaxJsonDepth (util/bounded_input.h), a value
// that is not an object, or a missing, empty or over-long (kMaxVersionBytes) "version". Never
// throws; touches no network.
std::optional<nlohmann::json> parse_release_metadata(std::string_view body);

class KAVROUpdater {
 public:
  explicit KAVROUpdater(std::string check_url = "", std::string local_version = "0", HttpTrust trust = {});

  // The metadata object as served, unchanged; absent when the address is empty or not https, on
  // any network, TLS, time-out or status failure, when the whole request took longer than
  // `deadline_factor` × `timeout`, for a body parse_release_metadata refuses; also when
  // `stop_requested` turned true before the answer was in.
  std::optional<nlohmann::json> fetch(double timeout = 5.0,
                                      const std::function<bool()>& stop_requested = {}) const;
  // The metadata when its "version" is newer than `local_version`, else absent.
  std::optional<nlohmann::json> check(double timeout = 5.0,
                                      const std::function<bool()>& stop_requested = {}) const;

  std::string check_url;
  std::string local_version;
  // The whole request's bound as a multiple of its time-out (tests shorten it).
  double deadline_factor = kHttpDeadlineFactor;
  // Whom the request trusts for the server's certificate.
  HttpTrust trust;

  static constexpr std::size_t kMaxBodyBytes = 1024 * 1024;
  static constexpr const char* kUserAgent = "KAVROPro-Updater";
};

}  // namespace kavro
