/*
 * Answers the program's questions to the operating system: where the home, data and download
 * folders are, and how to open a link or folder in the desktop's own handler. The folder functions
 * build on `home_dir`, which reads the environment first. On Linux both open functions go through
 * `spawn_detached`, whose list of running children is shared under a mutex.
 */
#include "platform/platform.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <shellapi.h>
#include <windows.h>
#else
#include <pwd.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace kavro::platform {
namespace {

// Unset and empty variables look the same to callers, which need only test `empty()`.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

#ifndef _WIN32
// The argument is passed as one `argv` entry with no shell between, so spaces and quotes in a path
// need no escaping. True means the program was started, not that it succeeded.
bool spawn_detached(const char* program, const std::string& argument) {
  std::string prog(program);
  std::string arg(argument);
  char* argv[] = {prog.data(), arg.data(), nullptr};
  // Children that ended are reaped at the next start (the opener returns at once, so at most a
  // few wait here); no thread waits for them and the caller never does.
  static std::mutex mutex;
  static std::vector<pid_t> children;
  std::lock_guard lock(mutex);
  // `waitpid` gives 0 for a child still running, which stays listed. An ended child is reaped and
  // dropped, as is one that `ECHILD` says can no longer be waited for.
  std::erase_if(children, [](pid_t child) {
    int status = 0;
    const pid_t r = waitpid(child, &status, WNOHANG);
    return r == child || (r < 0 && errno == ECHILD);
  });
  pid_t pid = 0;
  if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) return false;
  children.push_back(pid);
  return true;
}
#endif

}  // namespace

void enable_dpi_awareness() noexcept {
#ifdef _WIN32
  bool done = false;
  // Both functions are looked up at run time, so the program still starts where a library lacks
  // one. The older call is made only when the newer one is absent.
  if (HMODULE shcore = LoadLibraryW(L"shcore.dll")) {
    using Fn = HRESULT(WINAPI*)(int);
    if (auto fn = reinterpret_cast<Fn>(GetProcAddress(shcore, "SetProcessDpiAwareness"))) {
      fn(2);
      done = true;
    }
  }
  if (!done) {
    if (HMODULE user32 = LoadLibraryW(L"user32.dll")) {
      using Fn = BOOL(WINAPI*)();
      if (auto fn = reinterpret_cast<Fn>(GetProcAddress(user32, "SetProcessDPIAware"))) fn();
    }
  }
#endif
}

// The result may be empty or relative, so callers that need an absolute folder must check.
std::filesystem::path home_dir() {
#ifdef _WIN32
  std::string profile = env("USERPROFILE");
  if (!profile.empty()) return profile;
  return env("HOMEDRIVE") + env("HOMEPATH");
#else
  std::string home = env("HOME");
  if (!home.empty()) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
#endif
}

// `APPDATA` wins on every platform when set. With only `HOME=/home/u` on Linux the result is
// `/home/u/.config/KAVROPro`.
std::filesystem::path data_dir() {
  std::string appdata = env("APPDATA");
  if (!appdata.empty()) return std::filesystem::path(appdata) / "KAVROPro";
#ifdef _WIN32
  return home_dir() / "KAVROPro";
#else
  // A relative XDG_CONFIG_HOME is invalid by the XDG rules and ignored.
  std::string config = env("XDG_CONFIG_HOME");
  if (!config.empty() && config.front() == '/') return std::filesystem::path(config) / "KAVROPro";
  return home_dir() / ".config" / "KAVROPro";
#endif
}

// Uses the throwing overload, so a folder that cannot be created raises `filesystem_error`; an
// existing one is fine.
std::filesystem::path ensure_data_dir() {
  std::filesystem::path dir = data_dir();
  std::filesystem::create_directories(dir);
  return dir;
}

std::filesystem::path downloads_dir() {
  std::filesystem::path home = home_dir();
  // No absolute home folder: no destination (never the working directory).
  if (!home.is_absolute()) return {};
  std::error_code ec;
  std::filesystem::path downloads = home / "Downloads";
  if (std::filesystem::is_directory(downloads, ec)) return downloads;
  return home;
}

namespace {

bool starts_with_scheme(const std::string& address, std::string_view scheme) {
  if (address.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(address[i])) != scheme[i]) return false;
  return true;
}

}  // namespace

// Any other scheme is refused before a handler is started. `ShellExecute` reports success as a
// value above 32.
bool open_url(const std::string& url) {
  if (!starts_with_scheme(url, "https:") && !starts_with_scheme(url, "mailto:")) return false;
#ifdef _WIN32
  return reinterpret_cast<INT_PTR>(
             ShellExecuteA(nullptr, "open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL)) > 32;
#else
  return spawn_detached("xdg-open", url);
#endif
}

bool open_folder(const std::filesystem::path& path) {
#ifdef _WIN32
  return reinterpret_cast<INT_PTR>(
             ShellExecuteW(nullptr, L"open", path.wstring().c_str(), nullptr, nullptr, SW_SHOWNORMAL)) > 32;
#else
  return spawn_detached("xdg-open", path.string());
#endif
}

}  // namespace kavro::platform
