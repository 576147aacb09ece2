// libFuzzer target: see fuzz_entries.h (jpeg_fast_path).
#include <cstddef>
#include <cstdint>

#include "fuzz_entries.h"

// libFuzzer calls this once before the first input, so init's process-wide libvips settings cover
// every run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kavro::fuzz::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kavro::fuzz::jpeg_fast_path(data, size);
  return 0;
}
