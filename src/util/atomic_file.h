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

// Flushes a written file to disk before it is renamed into place (write_file_atomically and the
// release download both call it): ::fsync unless a test swapped it. Returns what the call returns.
int sync_to_disk(int fd);
// Test seam: makes `hook` the call sync_to_disk runs (nullptr: ::fsync again); returns the one
// before. Only tests call it.
using SyncHook = int (*)(int fd);
SyncHook set_sync_hook(SyncHook hook);

// The permission bits a new file gets: 0666 less the umask the process started with (read from
// the process status, so the umask is never changed to find it out).
mode_t new_file_mode();

}  // namespace kavro
