#pragma once
// The framed start-up banner written to standard output.
#include <string>

namespace kavro {

// Five lines of equal length in characters, joined by single line breaks.
std::string _banner(const std::string& version);

}  // namespace kavro
