// Replacing a file so that readers see the old bytes or the new ones, never a mix, and a failed
// write leaves what was there: the bytes go to a temporary file in the same folder, are flushed
// to disk and renamed over the target; on any failure the temporary file is removed.
#pragma once

#include <sys/types.h>
#include <filesystem>
#include <string_view>

namespace kavro {

// Writes `bytes` as the whole content of `path`.
// - A symbolic link is followed: its target is replaced and the link stays.
// - An existing file keeps its permission bits; a new one gets 0666 less the process umask.
// Throws std::system_error ("'<path>': <reason>", or "gagal menulis file: <reason>").
void write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// The permission bits a new file gets: 0666 less the umask the process started with (read from
// the process status, so the umask is never changed to find it out).
mode_t new_file_mode();

}  // namespace kavro
