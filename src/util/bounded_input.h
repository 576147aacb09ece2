// Reading what comes from outside the program (state files, server answers) with fixed bounds, so
// that no such input can block the UI thread, exhaust memory or drive a recursion deep enough to
// overflow the stack.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kavro {

// Deepest nesting of arrays and objects accepted from outside; deeper text counts as damaged.
inline constexpr int kMaxJsonDepth = 64;

// The largest state file read (settings, usage state, first-run flag).
inline constexpr std::size_t kMaxStateFileBytes = 64 * 1024;

// True when no array or object in `text` nests deeper than `max_depth` levels. Brackets inside
// strings do not count. Runs in one pass without recursion whatever the text is.
bool json_depth_within(std::string_view text, int max_depth = kMaxJsonDepth);

// The JSON value of `text`, or nullopt when it is not valid JSON or nests deeper than
// `max_depth`. Never throws.
std::optional<nlohmann::json> parse_json_bounded(std::string_view text, int max_depth = kMaxJsonDepth);

// What reading a small file found.
enum class SmallFileStatus {
  kRead,        // a regular file of at most the limit; `bytes` holds it whole
  kMissing,     // nothing at the path (a dangling link included)
  kNotRegular,  // a folder, FIFO, device, socket…: never opened for reading
  kTooLarge,    // a regular file longer than the limit
  kUnreadable,  // it exists but could not be opened or read
};

struct SmallFile {
  SmallFileStatus status = SmallFileStatus::kMissing;
  std::string bytes;
};

// Reads `path` whole when it is a regular file of at most `limit` bytes. Links are followed. The
// file is opened without blocking (a FIFO never holds the caller), its type is checked on the open
// descriptor, and at most `limit + 1` bytes are ever read. Never throws.
SmallFile read_small_regular_file(const std::filesystem::path& path, std::size_t limit = kMaxStateFileBytes);

// Whether a state file may be replaced at `path`: true when nothing is there (a dangling link
// included: its target gets created) or when `path`, links followed, is a regular file. A folder,
// FIFO, device or socket is never replaced. Never throws.
bool state_file_replaceable(const std::filesystem::path& path);

}  // namespace kavro
