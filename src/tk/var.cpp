/*
 * Creates global Tcl variables under generated names and reads and writes them through the
 * interpreter. The first assignment brings the variable into being, and the shared state unsets it
 * when the last copy goes.
 */
#include "tk/var.h"

#include <tcl.h>

#include <cmath>
#include <limits>

namespace kavro::tk {

namespace {

void unset_var(Interp& in, const std::string& name) noexcept {
  Tcl_UnsetVar2(in.raw(), name.c_str(), nullptr, TCL_GLOBAL_ONLY);
}

}  // namespace

Var::Var(Interp& interp, const Arg& initial)
    : state_(
          std::make_shared<detail::NamedState>(interp, "::kavro_var" + interp.unique_name(""), unset_var)) {
  interp.set_var(state_->name, initial);
}

Obj Var::get_obj() const { return state_->interp->get_var(state_->name); }

void Var::set_obj(const Arg& value) const { state_->interp->set_var(state_->name, value); }

int IntVar::get() const {
  Obj v = get_obj();
  long long wide = 0;
  try {
    wide = v.to_wide();
  } catch (const TclError&) {
    double d = v.to_double();  // throws for text that is no number at all
    // Infinity parses as a double but has no integer to truncate to, and NaN would slip through
    // the comparisons below.
    if (!std::isfinite(d)) throw TclError("expected integer but got \"" + v.str() + "\"");
    // Truncation comes before the range check, so 2147483647.9 reads as 2147483647 instead of
    // being rejected.
    d = std::trunc(d);
    if (d < static_cast<double>(std::numeric_limits<int>::min()) ||
        d > static_cast<double>(std::numeric_limits<int>::max())) {
      throw TclError("integer value too large to represent: \"" + v.str() + "\"");
    }
    return static_cast<int>(d);
  }
  if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max()) {
    throw TclError("integer value too large to represent: \"" + v.str() + "\"");
  }
  return static_cast<int>(wide);
}

}  // namespace kavro::tk
