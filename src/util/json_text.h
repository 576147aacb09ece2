#pragma once
// JSON text in the one-line layout our files use: ", " between members, ": " after each key,
// strings escaped to pure ASCII (\uXXXX, surrogate pairs beyond U+FFFF).
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavro {

// A JSON string literal, quotes included.
std::string json_string(std::string_view utf8);

// A JSON object of string members, in the given order.
std::string json_object(const std::vector<std::pair<std::string, std::string>>& members);

}  // namespace kavro
