#include "fuzz_release_entry.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "services/kavro_updater.h"
#include "services/release_download.h"
#include "util/json_bounds.h"
#include "util/text_excerpt.h"

namespace kavro::fuzz {

void release_metadata(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const std::optional<nlohmann::json> info = parse_release_metadata(body);
  if (!info) return;
  // What the check accepts is an object with a usable, short "version".
  if (!info->is_object() || !info->contains("version") || !json_value_depth_within(*info)) std::abort();
  bool newer = false;
  try {
    newer = is_newer((*info)["version"], nlohmann::json("1.0.0"));
  } catch (const std::exception&) {
    std::abort();  // nothing the parse accepts may make the comparison fail
  }
  const nlohmann::json record = bounded_json_copy(*info);
  if (record != *info) std::abort();  // within the bound the dialog keeps the record whole
  if (const auto notes = record.find("notes"); notes != record.end() && notes->is_string()) {
    const std::string shown = text_excerpt(notes->get_ref<const std::string&>(), 2000, 30);
    if (shown.size() > 2000 * 4 + kEllipsis.size()) std::abort();
  }
  const std::string url = release_package_url(record);
  if (url.size() > kMaxPackageUrlBytes) std::abort();
  (void)newer;
}

}  // namespace kavro::fuzz
