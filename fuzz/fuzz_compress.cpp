// libFuzzer target: see fuzz_entries.h (load_and_compress).
#include <cstddef>
#include <cstdint>

#include "fuzz_entries.h"

// Prepares libvips once, then tries to load and compress each fuzzer input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kavro::fuzz::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kavro::fuzz::load_and_compress(data, size);
  // Refused inputs also give 0, so the corpus may keep them.
  return 0;
}
