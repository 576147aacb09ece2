#pragma once
// The interface face at a point size, optionally with a style ("bold"), as a Tk font list.
#include "tk/obj.h"

namespace kavro {

inline tk::List ui_font(int size, const char* style = nullptr) {
  tk::List f = tk::list("Segoe UI", size);
  if (style) f.add(style);
  return f;
}

}  // namespace kavro
