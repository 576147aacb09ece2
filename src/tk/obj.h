// Tcl values as C++ values: a reference-counted Tcl_Obj handle, the argument type
// that every call into Tcl is built from, and the error that a failing call throws.
//
// Tcl objects belong to the thread that made them: create and use these only on
// the UI thread.
#pragma once

#include <concepts>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct Tcl_Obj;

namespace kavro::tk {

// A Tcl command failed; what() is Tcl's own message.
class TclError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Shared handle on one Tcl_Obj (holds one reference). A default Obj is null.
class Obj {
 public:
  Obj() noexcept = default;
  explicit Obj(Tcl_Obj* obj) noexcept;  // takes a new reference
  Obj(const Obj& other) noexcept;
  Obj(Obj&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
  Obj& operator=(const Obj& other) noexcept;
  Obj& operator=(Obj&& other) noexcept;
  ~Obj();

  static Obj string(std::string_view utf8);
  static Obj integer(long long value);
  static Obj real(double value);
  static Obj boolean(bool value);

  Tcl_Obj* get() const noexcept { return obj_; }
  explicit operator bool() const noexcept { return obj_ != nullptr; }

  // The value as UTF-8 text (characters outside the BMP come back as real UTF-8).
  std::string str() const;
  // Strict conversions with Tcl's rules; a value that does not convert throws TclError.
  int to_int() const;
  long long to_wide() const;
  double to_double() const;
  bool to_bool() const;
  std::vector<Obj> to_list() const;
  std::vector<std::string> to_strings() const;

 private:
  Tcl_Obj* obj_ = nullptr;
};

class List;

// Anything that names a Tcl object (a widget path, an image, a variable) offers tcl_name().
template <class T>
concept TclNamed = requires(const T& t) {
  { t.tcl_name() } -> std::convertible_to<std::string_view>;
};

// One argument of a Tcl command: built at once into its own Tcl_Obj, so no text is
// ever pasted into a script.
class Arg {
 public:
  Arg(std::string_view text) : obj_(Obj::string(text)) {}
  Arg(const char* text) : obj_(Obj::string(text ? std::string_view(text) : std::string_view())) {}
  Arg(const std::string& text) : obj_(Obj::string(text)) {}
  Arg(bool value) : obj_(Obj::boolean(value)) {}
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) Arg(T value)
      : obj_(Obj::integer(static_cast<long long>(value))) {}
  template <std::floating_point T>
  Arg(T value) : obj_(Obj::real(static_cast<double>(value))) {}
  Arg(Obj obj) : obj_(std::move(obj)) {}
  Arg(const List& list);
  template <TclNamed T>
  Arg(const T& named) : obj_(Obj::string(std::string_view(named.tcl_name()))) {}

  const Obj& obj() const noexcept { return obj_; }

 private:
  Obj obj_;
};

// A Tcl list built element by element: fonts ({Segoe UI} 10 bold), paddings ({0 6}), scripts.
class List {
 public:
  List() = default;
  List(std::vector<Arg> items) : items_(std::move(items)) {}
  template <class Range>
  requires requires(const Range& r) {
    r.begin();
    r.end();
  } &&(!std::convertible_to<const Range&, std::string_view>)static List of(const Range& range) {
    List l;
    for (const auto& v : range) l.items_.emplace_back(v);
    return l;
  }
  List& add(Arg a) {
    items_.push_back(std::move(a));
    return *this;
  }
  const std::vector<Arg>& items() const noexcept { return items_; }
  Obj obj() const;

 private:
  std::vector<Arg> items_;
};

template <class... A>
List list(A&&... items) {
  std::vector<Arg> v;
  v.reserve(sizeof...(items));
  (v.emplace_back(std::forward<A>(items)), ...);
  return List(std::move(v));
}

inline Arg::Arg(const List& list) : obj_(list.obj()) {}

namespace detail {
// UTF-8 <-> Tcl's internal encoding (which writes NUL as C0 80 and characters outside
// the BMP as surrogate pairs).
Tcl_Obj* new_string(std::string_view utf8);
std::string from_tcl(const char* bytes, int length);
}  // namespace detail

}  // namespace kavro::tk
