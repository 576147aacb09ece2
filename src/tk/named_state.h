// What a handle to a named Tcl object (a photo image, a global variable) shares among its copies:
// the interpreter and the name, released by the last copy to go while the interpreter is still
// there.
#pragma once

#include <memory>
#include <string>

#include "tk/interp.h"

namespace kavro::tk::detail {

struct NamedState {
  // Deletes the object of that name (image delete, unset, ...).
  using Release = void (*)(Interp& interp, const std::string& name) noexcept;

  NamedState(Interp& in, std::string n, Release r)
      : interp(&in), life(in.life()), name(std::move(n)), release(r) {}
  NamedState(const NamedState&) = delete;
  NamedState& operator=(const NamedState&) = delete;
  ~NamedState() {
    if (interp_alive(life)) release(*interp, name);
  }

  Interp* interp;
  std::shared_ptr<Life> life;
  std::string name;
  Release release;
};

}  // namespace kavro::tk::detail
