/*
 * Makes a uniquely named folder with mkdtemp and deletes it with its contents at the end.
 */
#include "temp_dir.h"

#include <stdlib.h>

#include <stdexcept>
#include <system_error>

namespace kavro::test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kavro-test-XXXXXX").string();
  // mkdtemp writes the chosen name into tmpl itself, so afterwards tmpl is the real path.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed for " + tmpl);
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace kavro::test
