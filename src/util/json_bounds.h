#pragma once
// Walking JSON values that may have come from outside without recursing over their nesting.
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/bounded_input.h"

namespace kavro {

// True when no array or object in `value` nests deeper than `max_depth` levels (a scalar is depth
// 0, `[]` depth 1). Iterative: the walk itself never recurses, whatever the value is.
inline bool json_value_depth_within(const nlohmann::json& value, int max_depth = kMaxJsonDepth) {
  std::vector<std::pair<const nlohmann::json*, int>> todo{{&value, 0}};
  while (!todo.empty()) {
    const auto [v, depth] = todo.back();
    todo.pop_back();
    if (!v->is_array() && !v->is_object()) continue;
    if (depth + 1 > max_depth) return false;
    for (const auto& item : *v) todo.emplace_back(&item, depth + 1);
  }
  return true;
}

// A copy of a record that a recursive copy can never overflow on: the value itself when it nests
// at most `max_depth` levels; else, for an object, its members that fit (the others left out), and
// null for anything else.
inline nlohmann::json bounded_json_copy(const nlohmann::json& value, int max_depth = kMaxJsonDepth) {
  if (json_value_depth_within(value, max_depth)) return value;
  if (!value.is_object()) return nullptr;
  nlohmann::json copy = nlohmann::json::object();
  for (auto it = value.begin(); it != value.end(); ++it)
    if (json_value_depth_within(it.value(), max_depth - 1)) copy[it.key()] = it.value();
  return copy;
}

}  // namespace kavro
