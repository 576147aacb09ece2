// Global Tcl variables shared with widgets (-textvariable, -variable). Copies share one
// variable; it is unset when the last copy goes. No traces: read with get().
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "tk/interp.h"
#include "tk/named_state.h"

namespace kavro::tk {

class Var {
 public:
  const std::string& name() const noexcept { return state_->name; }
  const std::string& tcl_name() const noexcept { return state_->name; }
  Obj get_obj() const;
  void set_obj(const Arg& value) const;

 protected:
  Var(Interp& interp, const Arg& initial);
  Interp& interp() const { return *state_->interp; }

 private:
  std::shared_ptr<detail::NamedState> state_;
};

class StringVar : public Var {
 public:
  explicit StringVar(Interp& interp, std::string_view initial = {}) : Var(interp, initial) {}
  std::string get() const { return get_obj().str(); }
  void set(std::string_view value) const { set_obj(value); }
};

// Integer reads accept a real value and truncate it toward zero ("57.3" reads 57),
// as a scale writing fractions into the variable produces them.
class IntVar : public Var {
 public:
  explicit IntVar(Interp& interp, int initial = 0) : Var(interp, initial) {}
  int get() const;
  void set(int value) const { set_obj(value); }
};

class DoubleVar : public Var {
 public:
  explicit DoubleVar(Interp& interp, double initial = 0.0) : Var(interp, initial) {}
  double get() const { return get_obj().to_double(); }
  void set(double value) const { set_obj(value); }
};

class BoolVar : public Var {
 public:
  explicit BoolVar(Interp& interp, bool initial = false) : Var(interp, initial) {}
  bool get() const { return get_obj().to_bool(); }
  void set(bool value) const { set_obj(value); }
};

}  // namespace kavro::tk
