// The settings file: read once at start, written whole at close and at every theme switch.
#include "views/settings_store.h"

#include <filesystem>
#include <optional>

#include "config/app_config.h"
#include "util/json_text.h"

#include "platform/platform.h"
#include "util/atomic_file.h"
#include "util/bounded_input.h"

namespace fs = std::filesystem;

namespace kavro {

std::string SettingsStore::_settings_path() { return (platform::data_dir() / "settings.json").string(); }

nlohmann::json SettingsStore::_load_settings() {
  try {
    // Only a regular file (links followed) of at most 64 KiB, opened without blocking; a FIFO, a
    // device, a folder or a longer file counts as unreadable, so as empty.
    const SmallFile file = read_small_regular_file(_settings_path(), kMaxStateFileBytes);
    if (file.status != SmallFileStatus::kRead) return nlohmann::json::object();
    const std::string& text = file.bytes;
    // A byte-order mark is not skipped: such a file does not parse.
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) return nlohmann::json::object();
    // Nesting deeper than 64 levels is damaged.
    std::optional<nlohmann::json> doc = parse_json_bounded(text, kMaxJsonDepth);
    if (!doc || !doc->is_object()) return nlohmann::json::object();
    return std::move(*doc);
  } catch (const std::exception&) {
    return nlohmann::json::object();
  }
}

SavedSettings SettingsStore::load() {
  const nlohmann::json doc = _load_settings();
  auto text_of = [&doc](const char* key) -> std::optional<std::string> {
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  SavedSettings out;
  if (auto v = text_of("theme"); v && AppConfig::theme(*v)) out.theme = *v;
  if (auto v = text_of("output_format")) out.output_format = parse_output_format(*v);
  if (auto v = text_of("subsampling")) out.chroma = parse_chroma_label(*v);
  if (auto v = text_of("mode")) out.mode = parse_mode(*v);
  return out;
}

std::string SettingsStore::settings_text(const std::string& theme_name, const SavedChoices& choices) {
  return json_object({{"theme", theme_name},
                      {"output_format", std::string(output_format_text(choices.output_format))},
                      {"subsampling", std::string(chroma_label(choices.chroma))},
                      {"mode", std::string(mode_text(choices.mode))}});
}

void SettingsStore::save(const std::string& theme_name, const SavedChoices& choices) {
  try {
    const std::string text = settings_text(theme_name, choices);
    const fs::path dir = platform::ensure_data_dir();
    // Never over a FIFO, a device or a folder (a link to /dev/zero included): only a regular file
    // or nothing is replaced.
    if (!state_file_replaceable(dir / "settings.json")) return;
    write_file_atomically(dir / "settings.json", text);
  } catch (const std::exception&) {
    // Saving is best effort.
  }
}

}  // namespace kavro
