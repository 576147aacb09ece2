// The settings file: read once at start, written whole at close and at every theme switch.
#include "views/ui_settings.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/app_config.h"
#include "util/json_text.h"

#include "platform/platform.h"
#include "util/atomic_file.h"

namespace fs = std::filesystem;

namespace kavro {

// Keeps four choices between runs as one JSON object of strings. Reading goes from _load_settings,
// which turns a missing, unreadable or malformed file into an empty object, to load, which takes
// the keys one by one, so a bad value costs that choice alone. Writing goes the other way: save
// has settings_text turn the typed choices into text and then replaces the file in one step. The
// texts written must stay ones that the parse functions used by load accept.
std::string SettingsStore::_settings_path() { return (platform::data_dir() / "settings.json").string(); }

nlohmann::json SettingsStore::_load_settings() {
  try {
    std::ifstream in(_settings_path(), std::ios::binary);
    if (!in) return nlohmann::json::object();
    std::ostringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    // A byte-order mark is not skipped: such a file does not parse.
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) return nlohmann::json::object();
    nlohmann::json doc = nlohmann::json::parse(text);
    if (!doc.is_object()) return nlohmann::json::object();
    return doc;
  } catch (const std::exception&) {
    return nlohmann::json::object();
  }
}

SavedSettings SettingsStore::load() {
  const nlohmann::json doc = _load_settings();
  // A missing key or a value of another type, such as {"mode": 5}, counts as not saved. Without
  // the type check get would throw, and load has no handler of its own.
  auto text_of = [&doc](const char* key) -> std::optional<std::string> {
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  SavedSettings out;
  // A name that AppConfig does not know is dropped, so out.theme keeps its initial value.
  if (auto v = text_of("theme"); v && AppConfig::theme(*v)) out.theme = *v;
  if (auto v = text_of("output_format")) out.output_format = parse_output_format(*v);
  if (auto v = text_of("subsampling")) out.chroma = parse_chroma_label(*v);
  if (auto v = text_of("mode")) out.mode = parse_mode(*v);
  return out;
}

std::string SettingsStore::settings_text(const std::string& theme_name, const std::string& output_format,
                                         const std::string& subsampling, const std::string& mode) {
  return json_object({{"theme", theme_name},
                      {"output_format", output_format},
                      {"subsampling", subsampling},
                      {"mode", mode}});
}

std::string SettingsStore::settings_text(const std::string& theme_name, const SavedChoices& choices) {
  return settings_text(theme_name, std::string(output_format_text(choices.output_format)),
                       std::string(chroma_label(choices.chroma)), std::string(mode_text(choices.mode)));
}

void SettingsStore::save(const std::string& theme_name, const SavedChoices& choices) {
  try {
    // The text is built before the disk is touched, so a failure here leaves the old file as it
    // was.
    const std::string text = settings_text(theme_name, choices);
    const fs::path dir = platform::ensure_data_dir();
    write_file_atomically(dir / "settings.json", text);
  } catch (const std::exception&) {
    // Saving is best effort.
  }
}

}  // namespace kavro
