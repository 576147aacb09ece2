// libFuzzer target: see fuzz_entries.h (whole_load).
#include <cstddef>
#include <cstdint>

#include "fuzz_entries.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kavro::fuzz::init();
  return 0;
}

// The data belongs to libFuzzer and lasts only for this call; a finding shows as a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kavro::fuzz::whole_load(data, size);
  return 0;
}
