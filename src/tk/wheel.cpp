/*
 * Binds three wheel events to one shared handler, giving the button events a fixed delta.
 */
#include "tk/wheel.h"

#include <memory>

namespace kavro::tk {

void bind_mousewheel(Interp& in, std::string_view tag, WheelHandler fn) {
  auto shared = std::make_shared<WheelHandler>(std::move(fn));
  // A leading dot marks a widget path, which becomes the owner; other tags pass an empty one.
  std::string_view owner = (!tag.empty() && tag[0] == '.') ? tag : std::string_view();
  in.bind(
      tag, "<MouseWheel>", [shared](Call& c) { (*shared)(c.to_int(0)); }, {"%D"}, false, owner);
  in.bind(
      tag, "<Button-4>", [shared](Call&) { (*shared)(120); }, {}, false, owner);
  in.bind(
      tag, "<Button-5>", [shared](Call&) { (*shared)(-120); }, {}, false, owner);
}

}  // namespace kavro::tk
