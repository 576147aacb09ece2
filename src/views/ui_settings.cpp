// The settings file: read once at start, written whole at close and at every theme switch.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "util/json_text.h"
#include "platform/platform.h"
#include "util/atomic_file.h"
#include "views/kavro_responsive_ui.h"

namespace fs = std::filesystem;

namespace kavro {

std::string KAVROResponsiveUI::_settings_path() { return (platform::data_dir() / "settings.json").string(); }

nlohmann::json KAVROResponsiveUI::_load_settings() {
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

std::string KAVROResponsiveUI::settings_text(const std::string& theme_name, const std::string& output_format,
                                             const std::string& subsampling, const std::string& mode) {
  return json_object({{"theme", theme_name}, {"output_format", output_format}, {"subsampling", subsampling}, {"mode", mode}});
}

void KAVROResponsiveUI::_save_settings() {
  try {
    const std::string text = settings_text(current_theme, output_format_var ? output_format_var->get() : "JPEG",
                                           subsampling_var ? subsampling_var->get() : AppConfig::DEFAULT_SUBSAMPLING,
                                           mode_var ? mode_var->get() : "auto");
    const fs::path dir = platform::ensure_data_dir();
    write_file_atomically(dir / "settings.json", text);
  } catch (const std::exception&) {
    // Saving is best effort.
  }
}

void KAVROResponsiveUI::_apply_saved_preferences() {
  try {
    auto text_of = [this](const char* key) -> std::optional<std::string> {
      auto it = _settings.find(key);
      if (it == _settings.end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
    if (auto v = text_of("output_format")) {
      for (const auto& f : AppConfig::OUTPUT_FORMATS)
        if (*v == f) output_format_var->set(*v);
    }
    if (auto v = text_of("subsampling")) {
      for (const auto& [label, value] : AppConfig::SUBSAMPLING_OPTIONS)
        if (*v == label) subsampling_var->set(*v);
    }
    if (auto v = text_of("mode")) {
      if (*v == "auto" || *v == "size" || *v == "quality" || *v == "dimension") mode_var->set(*v);
    }
    on_output_format_change();
    _on_mode_select();
  } catch (const std::exception&) {
    // Restoring is best effort: the panel keeps what it has.
  }
}

}  // namespace kavro
