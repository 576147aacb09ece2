// Stand-ins for the operating-system services the program uses: DPI awareness, the
// per-user folders, and handing addresses and folders to the desktop.
#pragma once

#include <filesystem>
#include <string>

namespace kavro::platform {

// Makes the process DPI-aware on Windows; nothing to do on Linux. Never fails.
void enable_dpi_awareness() noexcept;

// The user's home folder: $HOME when set and not empty, otherwise the password
// database's entry (on Windows %USERPROFILE%). Empty when neither is known.
std::filesystem::path home_dir();

// The per-user data folder "KAVROPro": under $APPDATA when it is set and not empty;
// otherwise under $XDG_CONFIG_HOME (or ~/.config when that is unset, empty or not an
// absolute path) on Linux,
// under the home folder on Windows. Computed afresh from the environment at each call;
// reading never creates it.
std::filesystem::path data_dir();

// Creates data_dir() with any missing parents (an existing folder is fine) and returns
// it. Throws std::filesystem::filesystem_error when it cannot be created.
std::filesystem::path ensure_data_dir();

// home/"Downloads" when that folder exists, else the home folder; the empty path when the home
// folder is not absolute (missing, empty or relative).
std::filesystem::path downloads_dir();

// Hands an address or a folder to the desktop (xdg-open, started with the text as one
// argument, no shell). Does not wait for it; returns whether it could be started. Only an
// "https:" or "mailto:" address (any case) is handed on; anything else is refused (false).
bool open_url(const std::string& url);
bool open_folder(const std::filesystem::path& path);

}  // namespace kavro::platform
