#pragma once
// Truth values of JSON values as the services read them.
#include <cstdint>

#include <nlohmann/json.hpp>

namespace kavro::detail {

// Empty: null, false, the number 0, "", [] and {}. Every other value is non-empty.
template <class Json>
bool json_is_empty(const Json& v) {
  switch (v.type()) {
    case nlohmann::detail::value_t::null: return true;
    case nlohmann::detail::value_t::boolean: return !v.template get<bool>();
    case nlohmann::detail::value_t::number_integer: return v.template get<std::int64_t>() == 0;
    case nlohmann::detail::value_t::number_unsigned: return v.template get<std::uint64_t>() == 0;
    case nlohmann::detail::value_t::number_float: return v.template get<double>() == 0.0;
    case nlohmann::detail::value_t::string:
      return v.template get_ref<const typename Json::string_t&>().empty();
    case nlohmann::detail::value_t::array:
    case nlohmann::detail::value_t::object: return v.empty();
    case nlohmann::detail::value_t::binary:
    case nlohmann::detail::value_t::discarded: return true;
  }
  return true;
}

}  // namespace kavro::detail
