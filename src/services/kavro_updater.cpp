#include "services/kavro_updater.h"

#include "services/https_client.h"
#include "services/json_values.h"
#include "util/py_json.h"

#include <limits>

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

KAVROUpdater::KAVROUpdater(std::string check_url_, std::string local_version_)
    : check_url(std::move(check_url_)), local_version(std::move(local_version_)) {}

std::optional<nlohmann::json> KAVROUpdater::fetch(double timeout,
                                                  const std::function<bool()>& stop_requested) const {
  if (check_url.empty()) return std::nullopt;
  try {
    const HttpResponse response = https_get(check_url, kUserAgent, timeout, kMaxBodyBytes, stop_requested);
    if (response.body.rfind("\xEF\xBB\xBF", 0) == 0) return std::nullopt;
    nlohmann::json value = nlohmann::json::parse(response.body);
    if (!value.is_object()) return std::nullopt;
    const auto version = value.find("version");
    if (version == value.end() || is_empty_value(*version)) return std::nullopt;
    return value;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<nlohmann::json> KAVROUpdater::check(double timeout,
                                                  const std::function<bool()>& stop_requested) const {
  std::optional<nlohmann::json> info = fetch(timeout, stop_requested);
  if (info && is_newer((*info)["version"], nlohmann::json(local_version))) return info;
  return std::nullopt;
}

}  // namespace kavro
