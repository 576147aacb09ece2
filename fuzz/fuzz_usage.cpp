// libFuzzer target: see usage_entry.h (usage_start_sequence).
#include <cstddef>
#include <cstdint>

#include "usage_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kavro::fuzz::usage_start_sequence(data, size);
  return 0;
}
