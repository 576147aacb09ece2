// Modal dialogs: transient to their parent, holding the input grab.
#pragma once

#include "tk/widget.h"

namespace kavro::tk {

// Makes the toplevel `top` transient to `parent` and gives it the input grab: at once
// when it is viewable, otherwise when it is first mapped (X11 refuses a grab on a window
// that is not viewable yet, and while a mouse button is held; a refused grab is retried
// for a short while). Grab failures never throw; the caller goes on (focus etc.).
// Returns whether the grab was taken at once.
bool make_modal(const Widget& top, const Widget& parent);

// One attempt at `grab set`; false when Tk refused it.
bool try_grab(const Widget& top) noexcept;

}  // namespace kavro::tk
