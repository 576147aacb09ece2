/*
 * Turns an exception into display text by stripping trailing spaces and line breaks.
 */
#include "models/kavro_errors.h"

namespace kavro {

std::string error_text(const std::exception& e) {
  std::string text = e.what();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace kavro
