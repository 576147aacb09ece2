#pragma once
// JSON text in the one-line layout our state files and reports use, the same bytes Python's
// json.dumps gives with its defaults: ", " between members and items, ": " after each key, no
// line break at the end, strings escaped to pure ASCII (\uXXXX with lower-case digits, a
// surrogate pair beyond U+FFFF). Members keep the order of the value they come from. A value whose
// arrays and objects nest deeper than kMaxJsonDepth (util/bounded_input.h) throws std::length_error
// instead of being written: the writer never recurses deeper than that.
#include <string>

#include <nlohmann/json.hpp>

namespace kavro {

std::string py_json_dumps(const nlohmann::json& value);
std::string py_json_dumps(const nlohmann::ordered_json& value);

}  // namespace kavro
