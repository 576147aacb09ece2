/*
 * Number texts go through std::to_chars, and sizes and rounding build on that one formatter.
 */
#include "util/number_format.h"

#include <charconv>
#include <cstdlib>
#include <stdexcept>

namespace kavro {

std::string format_fixed(double value, int decimals) {
  // The largest double has 309 digits before the point, so large decimals counts can overflow the
  // buffer and throw.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  if (res.ec != std::errc()) throw std::runtime_error("number too large to format");
  return std::string(buf, res.ptr);
}

double round_to(double value, int decimals) {
  const std::string text = format_fixed(value, decimals);
  double out = 0.0;
  std::from_chars(text.data(), text.data() + text.size(), out);
  return out;
}

std::string readable_size(std::int64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  // The unit is chosen before rounding, so 1048575 reads "1024.00 KB".
  if (bytes < 1048576) return format_fixed(static_cast<double>(bytes) / 1024.0, 2) + " KB";
  return format_fixed(static_cast<double>(bytes) / 1048576.0, 2) + " MB";
}

}  // namespace kavro
