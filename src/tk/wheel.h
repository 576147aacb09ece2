// The mouse wheel on every platform: X11 Tk reports wheel turns as <Button-4> (up) and
// <Button-5> (down), Windows and macOS as <MouseWheel> with a %D delta. Binds all three on
// a tag and hands the handler a Windows-style delta: +120 per notch up, -120 down.
#pragma once

#include <functional>
#include <string_view>

#include "tk/interp.h"

namespace kavro::tk {

using WheelHandler = std::function<void(int delta)>;

// tag: "all" for the whole application, a class name or a widget path. Each call
// replaces the earlier wheel bindings of the tag.
void bind_mousewheel(Interp& interp, std::string_view tag, WheelHandler fn);

}  // namespace kavro::tk
