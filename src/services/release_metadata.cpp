#include "services/json_values.h"
#include "services/kavro_updater.h"
#include "services/release_download.h"
#include "util/bounded_input.h"
#include "util/py_json.h"

#include <limits>

// The parts of the release check and the download that read the metadata and touch no network:
// also what the release fuzz target runs (without libcurl).
namespace kavro {

namespace {

bool is_space(char c) {
  // The ASCII white space Python's str.strip() removes, the separators 0x1c..0x1f included.
  return c == ' ' || (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= '\x1f');
}

std::uint64_t leading_number(std::string_view part) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') break;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
  }
  return value;
}

}  // namespace

std::vector<std::uint64_t> parse_version(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  while (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  std::vector<std::uint64_t> key;
  for (;;) {
    const std::size_t dot = text.find('.');
    key.push_back(leading_number(text.substr(0, dot)));
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return key;
}

std::vector<std::uint64_t> parse_version(const nlohmann::json& value) {
  if (is_empty_value(value)) return parse_version(std::string_view());
  if (value.is_string()) return parse_version(std::string_view(value.get_ref<const std::string&>()));
  return parse_version(std::string_view(py_json_dumps(value)));
}

bool is_newer(const nlohmann::json& remote_version, const nlohmann::json& local_version) {
  return parse_version(remote_version) > parse_version(local_version);
}

bool is_empty_value(const nlohmann::json& value) { return detail::json_is_empty(value); }

std::optional<nlohmann::json> parse_release_metadata(std::string_view body) {
  try {
    if (body.size() > KAVROUpdater::kMaxBodyBytes) return std::nullopt;
    if (body.rfind("\xEF\xBB\xBF", 0) == 0) return std::nullopt;
    std::optional<nlohmann::json> value = parse_json_bounded(body);
    if (!value || !value->is_object()) return std::nullopt;
    const auto version = value->find("version");
    if (version == value->end() || is_empty_value(*version)) return std::nullopt;
    const std::size_t version_bytes =
        version->is_string() ? version->get_ref<const std::string&>().size() : py_json_dumps(*version).size();
    if (version_bytes > kMaxVersionBytes) return std::nullopt;
    return value;
  } catch (...) {
    return std::nullopt;
  }
}

std::string release_package_url(const nlohmann::json& info) {
  if (!info.is_object()) return "";
  for (const char* key : {"url", "download_url"}) {
    const auto it = info.find(key);
    if (it == info.end() || detail::json_is_empty(*it)) continue;
    std::string url;
    try {
      url = it->is_string() ? it->get<std::string>() : py_json_dumps(*it);
    } catch (const std::exception&) {
      continue;  // nested deeper than any outside value may be: damaged, so no address
    }
    // An address this long is no address: the next one applies.
    if (url.size() > kMaxPackageUrlBytes) continue;
    return url;
  }
  return "";
}

}  // namespace kavro
