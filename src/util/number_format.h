#pragma once
// Locale-independent number texts used by the readable sizes and the saving figures.
#include <cstdint>
#include <string>

namespace kavro {

// `value` in fixed-point notation with exactly `decimals` digits after the point, correctly rounded
// from the binary value (an exact tie goes to the even digit), never digit-grouped, whatever the
// process locale says.
std::string format_fixed(double value, int decimals);

// `value` rounded to `decimals` digits the same way, as a number again (12.25 -> 12.2).
double round_to(double value, int decimals);

// "123 B", "1.06 KB", "5120.00 MB": 1024-based, two decimals from 1 KB on.
std::string readable_size(std::int64_t bytes);

}  // namespace kavro
