#pragma once
// Downloading a release package into the Downloads folder. Nothing is unpacked, opened or run.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "services/https_client.h"

namespace kavro {

// The longest package address taken, in bytes (8 KiB: signed addresses of storage services run
// to several kilobytes with their tokens); a longer one counts as no address.
inline constexpr std::size_t kMaxPackageUrlBytes = 8192;

// The package address of release metadata: "url" when non-empty, else "download_url" when
// non-empty, else the empty text. A value that is not a text is taken by its JSON text. A member
// longer than kMaxPackageUrlBytes, or nested deeper than kMaxJsonDepth, counts as missing (so
// "download_url" applies). Never recurses deeper than kMaxJsonDepth; defined in
// release_metadata.cpp, which needs no network.
std::string release_package_url(const nlohmann::json& info);

// The bounds of one package download (tests shorten them; the defaults are the program's).
struct DownloadLimits {
  // The most a package may hold: a longer Content-Length is refused at once, a body without one
  // fails once it passes this.
  std::uint64_t max_bytes = std::uint64_t{1} << 30;
  // Each wait for data.
  double read_timeout = 30.0;
  // Fewer than `min_bytes` in any `min_window` seconds is a failure.
  std::uint64_t min_bytes = 1024;
  double min_window = 30.0;
};

// The destination for a package address in `downloads_folder` (the caller's Downloads folder, or
// the home folder when there is none): the last segment of the address's path (query, fragment
// and ";" parameters dropped, percent escapes kept as they are), cleaned of path separators,
// leading dots and control characters and cut to 200 bytes keeping its suffix; when nothing is
// left, "KAVRO-Pro-<versi>.zip" with only [A-Za-z0-9._-] of the version kept. A name taken by any
// entry (file, folder, dangling link, or a download in progress) moves to "stem (1).ext",
// "stem (2).ext", ... Touches the file system only to test names.
std::filesystem::path _tujuan_unduhan(const std::string& url, const std::string& versi,
                                      const std::filesystem::path& downloads_folder);

// Runs on a worker thread. Streams `url` (https only, 30 s per wait, User-Agent "KAVRO Pro/1.0.0")
// into "<destination>.part", created exclusively (never over an existing entry, never
// executable), and renames it to `destination`'s name only when complete, without replacing
// anything: when the name was taken meanwhile it moves to the next " (n)" candidate. Returns the
// path actually written.
// `progress` (called from this thread) gets the percentage after every 64 KiB block when the
// answer announces a length; never without one. `stop_requested` is polled during the transfer.
// On any failure or stop throws std::runtime_error with a text fit to show, after removing the
// ".part" file it created; no file is created unless the server answered with 2xx. The bounds of
// `limits` apply: a package over `max_bytes`, an empty one (Content-Length 0, 204, or no body) and
// one moving too slowly are failures. `trust` says whom the request trusts for the server's
// certificate.
std::filesystem::path download_release(const std::string& url, const std::filesystem::path& destination,
                                       const std::function<void(int percent)>& progress,
                                       const std::function<bool()>& stop_requested,
                                       const DownloadLimits& limits = {}, const HttpTrust& trust = {});

}  // namespace kavro
