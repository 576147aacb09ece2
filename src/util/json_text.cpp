/*
 * Wraps the strings in JSON values and leaves escaping and layout to py_json_dumps.
 */
#include "util/json_text.h"

#include <nlohmann/json.hpp>

#include "util/py_json.h"

namespace kavro {

std::string json_string(std::string_view utf8) { return py_json_dumps(nlohmann::json(std::string(utf8))); }

std::string json_object(const std::vector<std::pair<std::string, std::string>>& members) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  // A repeated key keeps its first position and takes the last value.
  for (const auto& [key, value] : members) object[key] = value;
  return py_json_dumps(object);
}

}  // namespace kavro
