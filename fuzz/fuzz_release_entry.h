#pragma once
// The release metadata fuzz target's work on one input; the libFuzzer main (fuzz_release.cpp) and
// the services' regression test call the same function, so a kept input replays exactly the path
// on which it was found. Needs no network and no window.
#include <cstddef>
#include <cstdint>

namespace kavro::fuzz {

// Arbitrary bytes as a release metadata body: the check's parse and version comparison, the copy
// of the record the update dialog keeps, the notes as it shows them and the package address.
void release_metadata(const std::uint8_t* data, std::size_t size);

}  // namespace kavro::fuzz
