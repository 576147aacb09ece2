/*
 * Holds Tcl values by reference count and converts text and numbers between C++ and Tcl. A Tcl_New
 * call returns an object with count zero, which the wrapping Obj raises to one and thereby owns.
 * Text goes in through new_string and out through from_tcl; both scan the bytes first and run the
 * encoding converter only when the scan asks for it. The numeric readers report null and
 * unconvertible values alike through conversion_error.
 */
#include "tk/obj.h"

#include <tcl.h>

#include <cmath>

namespace kavro::tk {
namespace detail {
namespace {

Tcl_Encoding utf8_encoding() {
  // The encoding is looked up once and kept for the life of the process.
  static Tcl_Encoding enc = Tcl_GetEncoding(nullptr, "utf-8");
  return enc;
}

// Bytes from 0xF0 up lead four-byte sequences and NUL needs Tcl's two-byte form; other valid text
// has the same bytes in both encodings. For example, C3 A9 passes straight through, while F0 9F 98
// 80 is converted.
bool needs_conversion_in(std::string_view s) {
  for (unsigned char c : s) {
    if (c == 0 || c >= 0xF0) return true;
  }
  return false;
}

// C0 leads the two-byte NUL and ED leads a surrogate. ED also leads ordinary characters such as
// U+D000 (ED 80 80), for which the conversion is merely redundant.
bool needs_conversion_out(const char* bytes, int length) {
  for (int i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == 0xC0 || c == 0xED) return true;
  }
  return false;
}

}  // namespace

Tcl_Obj* new_string(std::string_view utf8) {
  if (!needs_conversion_in(utf8)) {
    return Tcl_NewStringObj(utf8.data(), static_cast<int>(utf8.size()));
  }
  Tcl_DString ds;
  Tcl_ExternalToUtfDString(utf8_encoding(), utf8.data(), static_cast<int>(utf8.size()), &ds);
  Tcl_Obj* obj = Tcl_NewStringObj(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
  Tcl_DStringFree(&ds);
  return obj;
}

std::string from_tcl(const char* bytes, int length) {
  if (!needs_conversion_out(bytes, length)) return std::string(bytes, static_cast<size_t>(length));
  Tcl_DString ds;
  Tcl_UtfToExternalDString(utf8_encoding(), bytes, length, &ds);
  std::string out(Tcl_DStringValue(&ds), static_cast<size_t>(Tcl_DStringLength(&ds)));
  Tcl_DStringFree(&ds);
  return out;
}

}  // namespace detail

namespace {

[[noreturn]] void conversion_error(const char* expected, Tcl_Obj* obj) {
  int len = 0;
  const char* s = obj ? Tcl_GetStringFromObj(obj, &len) : "";
  throw TclError(std::string("expected ") + expected + " but got \"" + detail::from_tcl(s, len) + "\"");
}

}  // namespace

Obj::Obj(Tcl_Obj* obj) noexcept : obj_(obj) {
  if (obj_) Tcl_IncrRefCount(obj_);
}

Obj::Obj(const Obj& other) noexcept : obj_(other.obj_) {
  if (obj_) Tcl_IncrRefCount(obj_);
}

Obj& Obj::operator=(const Obj& other) noexcept {
  if (this != &other) {
    // The copy takes its reference before the swap, so the old object is released, by the
    // destructor of copy, only after the new one is held.
    Obj copy(other);
    std::swap(obj_, copy.obj_);
  }
  return *this;
}

Obj& Obj::operator=(Obj&& other) noexcept {
  if (this != &other) {
    Obj moved(std::move(other));
    std::swap(obj_, moved.obj_);
  }
  return *this;
}

Obj::~Obj() {
  if (obj_) Tcl_DecrRefCount(obj_);
}

Obj Obj::string(std::string_view utf8) { return Obj(detail::new_string(utf8)); }
Obj Obj::integer(long long value) { return Obj(Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(value))); }
Obj Obj::real(double value) { return Obj(Tcl_NewDoubleObj(value)); }
Obj Obj::boolean(bool value) { return Obj(Tcl_NewBooleanObj(value ? 1 : 0)); }

std::string Obj::str() const {
  if (!obj_) return {};
  int len = 0;
  const char* s = Tcl_GetStringFromObj(obj_, &len);
  return detail::from_tcl(s, len);
}

int Obj::to_int() const {
  int v = 0;
  // With a null interpreter Tcl records no message, so conversion_error builds the text itself.
  if (!obj_ || Tcl_GetIntFromObj(nullptr, obj_, &v) != TCL_OK) conversion_error("integer", obj_);
  return v;
}

long long Obj::to_wide() const {
  Tcl_WideInt v = 0;
  if (!obj_ || Tcl_GetWideIntFromObj(nullptr, obj_, &v) != TCL_OK) conversion_error("integer", obj_);
  return static_cast<long long>(v);
}

double Obj::to_double() const {
  double v = 0;
  if (!obj_ || Tcl_GetDoubleFromObj(nullptr, obj_, &v) != TCL_OK) {
    conversion_error("floating-point number", obj_);
  }
  return v;
}

bool Obj::to_bool() const {
  int v = 0;
  if (!obj_ || Tcl_GetBooleanFromObj(nullptr, obj_, &v) != TCL_OK) conversion_error("boolean", obj_);
  return v != 0;
}

std::vector<Obj> Obj::to_list() const {
  std::vector<Obj> out;
  // Null reads as an empty list here, whereas the numeric readers throw on it.
  if (!obj_) return out;
  int n = 0;
  Tcl_Obj** items = nullptr;
  if (Tcl_ListObjGetElements(nullptr, obj_, &n, &items) != TCL_OK) conversion_error("list", obj_);
  out.reserve(static_cast<size_t>(n));
  // The items array belongs to the list object; each Obj takes its own reference, so the elements
  // may outlive the list.
  for (int i = 0; i < n; ++i) out.emplace_back(items[i]);
  return out;
}

std::vector<std::string> Obj::to_strings() const {
  std::vector<std::string> out;
  for (const Obj& o : to_list()) out.push_back(o.str());
  return out;
}

Obj List::obj() const {
  std::vector<Tcl_Obj*> objs;
  objs.reserve(items_.size());
  // The raw pointers stay valid because items_ keeps its references until the new list has added
  // its own.
  for (const Arg& a : items_) objs.push_back(a.obj().get());
  return Obj(Tcl_NewListObj(static_cast<int>(objs.size()), objs.data()));
}

}  // namespace kavro::tk
