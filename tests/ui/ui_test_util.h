#pragma once
// Small helpers shared by the window tests.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kavro::test {

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace kavro::test
