#pragma once
// The settings file "settings.json" in the data folder: read once at start, written whole when the
// window closes and at every theme switch. Values travel typed; the texts exist only in the file.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "models/choices.h"

namespace kavro {

// The choices of the settings panel that are remembered between runs.
struct SavedChoices {
  OutputFormat output_format = OutputFormat::Jpeg;
  Chroma chroma = Chroma::Subsampled420;
  CompressionMode mode = CompressionMode::Auto;
};

// What a settings file holds that this program accepts; anything else reads as absent.
struct SavedSettings {
  std::optional<std::string> theme;  // a theme name of AppConfig::THEMES
  std::optional<OutputFormat> output_format;
  std::optional<Chroma> chroma;
  std::optional<CompressionMode> mode;
};

class SettingsStore {
 public:
  // The accepted values of the file.
  static SavedSettings load();
  // Writes the file whole, atomically; best effort (a failure is ignored).
  static void save(const std::string& theme, const SavedChoices& choices);

 private:
  // The file's path, computed afresh at each use.
  static std::string _settings_path();
  // The file's object; an empty object for a missing or unreadable file, or one that is not an object.
  static nlohmann::json _load_settings();
  // The exact text the settings file holds for these values.
  static std::string settings_text(const std::string& theme, const SavedChoices& choices);
};

}  // namespace kavro
