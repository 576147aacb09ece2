#pragma once
// The usage-state fuzz target's one input (fuzz_usage.cpp), also replayed by services_tests from
// tests/fuzz_regressions/usage/: see usage_entry.cpp.
#include <cstddef>
#include <cstdint>

namespace kavro::fuzz {

// Arbitrary bytes as ".usage_ping" in a temporary data folder, then two start sequences on it as
// the window's start-up services make them (the record of the start with its identifier, the
// donation reminder's count, the marking of a successful report) and every `UsagePing` operation.
// Aborts when a start reads the file more than once or writes it more than once per change, when
// a start's answer breaks its rules, or when a rewritten file does not read back as written.
void usage_start_sequence(const std::uint8_t* data, std::size_t size);

}  // namespace kavro::fuzz
