/*
 * A single recursive template serves both JSON types and appends to one output string, carrying
 * the nesting depth along. Strings are decoded from UTF-8 one code point at a time and re-escaped,
 * while floats are rebuilt from their shortest scientific digits. Member order is whatever the
 * value iterates in: sorted by key for json, insertion order for ordered_json. A depth error
 * discards the partial text, since the output string is local to the call.
 */
#include "util/py_json.h"

#include "util/bounded_input.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace kavro {

namespace {

// Writes exactly four hex digits, highest first, so unit must fit in 16 bits; larger code points
// have to be split by the caller.
void append_u_escape(std::string& out, std::uint32_t unit) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

// The code point starting at s[i], advancing i; an invalid sequence reads as U+FFFD, one byte long.
std::uint32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  std::size_t len = 0;
  std::uint32_t cp = 0;
  // Smallest code point that needs this length; anything below it is an overlong encoding.
  std::uint32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1Fu, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0Fu, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07u, min = 0x10000;
  }
  // Length 0 means a stray continuation byte or a lead byte no pattern matched. The size test also
  // keeps the loop below from reading past the end.
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) {
      // Only the lead byte is consumed, so the byte that broke the sequence is decoded afresh: E2
      // 41 gives U+FFFD and then "A".
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3Fu);
  }
  // Rejects overlong forms, values past the Unicode range and encoded surrogates. For example, C0
  // AF decodes to 0x2F, below the minimum 0x80.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return cp;
}

void append_string(std::string& out, std::string_view s) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    const std::uint32_t cp = next_code_point(s, i);
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Only printable ASCII is copied; DEL (0x7F) and the remaining control characters are
        // escaped.
        if (cp >= 0x20 && cp <= 0x7E) {
          out += static_cast<char>(cp);
        } else if (cp < 0x10000) {
          append_u_escape(out, cp);
        } else {
          const std::uint32_t v = cp - 0x10000;
          append_u_escape(out, 0xD800 + (v >> 10));
          append_u_escape(out, 0xDC00 + (v & 0x3FF));
        }
    }
  }
  out += '"';
}

// A float as Python's repr writes it: the shortest digits that read back the same, in fixed
// notation with at least one decimal when the decimal exponent lies in -4..15, else as d.ddde+XX.
void append_float(std::string& out, double v) {
  // These three words are what Python writes too, though strict JSON parsers refuse them.
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-Infinity" : "Infinity";
    return;
  }
  char buf[64];
  // Without a precision argument, to_chars yields the shortest digits that read back as the same
  // double.
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string sign;
  if (!sci.empty() && sci.front() == '-') {
    sign = "-";
    sci.remove_prefix(1);
  }
  const std::size_t e_pos = sci.find('e');
  std::string digits;
  // 12.5 arrives as 1.25e+01 and becomes digits "125" with exponent 1, ready for the point to be
  // placed again.
  for (char c : sci.substr(0, e_pos))
    if (c != '.') digits += c;
  int exponent = 0;
  const std::string_view exp_text = sci.substr(e_pos + 1);
  // from_chars does not accept a leading plus sign, so it is stepped over.
  std::from_chars(exp_text.data() + (exp_text.front() == '+' ? 1 : 0), exp_text.data() + exp_text.size(),
                  exponent);
  out += sign;
  if (exponent < -4 || exponent >= 16) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += exponent < 0 ? "e-" : "e+";
    const int mag = exponent < 0 ? -exponent : exponent;
    // The exponent has at least two digits, as in 1e-05.
    if (mag < 10) out += '0';
    out += std::to_string(mag);
    return;
  }
  const int point = exponent + 1;  // digits before the decimal point
  const int ndigits = static_cast<int>(digits.size());
  // Three placements: 0.00125 has point -2 and gets two zeros after "0."; 1200 has digits "12" and
  // point 4, giving "1200.0"; 12.5 has point 2, which splits "125" into "12.5".
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= ndigits) {
    out += digits;
    out.append(static_cast<std::size_t>(point - ndigits), '0');
    out += ".0";
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  }
}

template <class Json>
void append_value(std::string& out, const Json& v, int depth) {
  // Outside data is refused beyond kMaxJsonDepth when it is read; a value nested deeper than that
  // never reaches here from there, and is refused rather than recursed over.
  if (depth > kMaxJsonDepth && (v.is_object() || v.is_array()))
    throw std::length_error("JSON value nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  switch (v.type()) {
    case nlohmann::detail::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ", ";
        first = false;
        append_string(out, it.key());
        out += ": ";
        append_value(out, it.value(), depth + 1);
      }
      out += '}';
      break;
    }
    case nlohmann::detail::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ", ";
        first = false;
        append_value(out, item, depth + 1);
      }
      out += ']';
      break;
    }
    case nlohmann::detail::value_t::string:
      // Takes a reference to the stored string, avoiding a copy.
      append_string(out, v.template get_ref<const typename Json::string_t&>());
      break;
    case nlohmann::detail::value_t::boolean: out += v.template get<bool>() ? "true" : "false"; break;
    case nlohmann::detail::value_t::number_integer:
      out += std::to_string(v.template get<std::int64_t>());
      break;
    // Kept apart from signed integers because values above the int64 maximum would not survive
    // that conversion.
    case nlohmann::detail::value_t::number_unsigned:
      out += std::to_string(v.template get<std::uint64_t>());
      break;
    case nlohmann::detail::value_t::number_float: append_float(out, v.template get<double>()); break;
    // Binary and discarded values have no JSON text and are written as null.
    case nlohmann::detail::value_t::binary:
    case nlohmann::detail::value_t::discarded:
    case nlohmann::detail::value_t::null: out += "null"; break;
  }
}

}  // namespace

std::string py_json_dumps(const nlohmann::json& value) {
  std::string out;
  // The outermost value is level 1, so 64 nested containers pass and a 65th throws; a scalar
  // inside the 64th is still written.
  append_value(out, value, 1);
  return out;
}

std::string py_json_dumps(const nlohmann::ordered_json& value) {
  std::string out;
  append_value(out, value, 1);
  return out;
}

}  // namespace kavro
