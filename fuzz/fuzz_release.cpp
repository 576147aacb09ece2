// libFuzzer target: see fuzz_release_entry.h (release_metadata).
#include <cstddef>
#include <cstdint>

#include "fuzz_release_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kavro::fuzz::release_metadata(data, size);
  return 0;
}
