#pragma once
// What each fuzz target does with one input. The libFuzzer mains (fuzz_*.cpp) and the regression
// test (tests/fuzz_regression_test.cpp) call the same functions, so a kept input replays exactly
// the path on which it was found.
#include <cstddef>
#include <cstdint>

namespace kavro::fuzz {

// Makes a run deterministic: libvips started as the program starts it (its warnings taken by the
// program, never printed), its cache off, one libvips worker thread. Idempotent.
void init();

// Arbitrary bytes to the fast JPEG path (the loader's header checks, then load_jpeg_upright).
void jpeg_fast_path(const std::uint8_t* data, std::size_t size);
// Arbitrary bytes as a file to KAVROProcessor::load_image, then the image information record.
void whole_load(const std::uint8_t* data, std::size_t size);
// For an input that loads as a small image: a target-size compression, a dimension resize, the
// comparison, the previews and saving in every output format, through the controller.
void load_and_compress(const std::uint8_t* data, std::size_t size);

}  // namespace kavro::fuzz
