// Tk photo images owned by RAII: copies share the image; `image delete` runs when the
// last copy goes (if the interpreter is still there).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "tk/interp.h"
#include "tk/named_state.h"

namespace kavro::tk {

class Photo {
 public:
  Photo() = default;

  // An empty (transparent) photo of the given size.
  static Photo blank(Interp& interp, int width, int height);
  // A photo holding 8-bit RGB (channels 3) or RGBA (channels 4) pixels, rows `stride`
  // bytes apart (0: tightly packed).
  static Photo from_pixels(Interp& interp, int width, int height, int channels, const std::uint8_t* pixels,
                           std::ptrdiff_t stride = 0);

  // Replaces the whole content (and size) of the photo.
  void put(int width, int height, int channels, const std::uint8_t* pixels, std::ptrdiff_t stride = 0) const;

  explicit operator bool() const noexcept { return state_ != nullptr; }
  const std::string& name() const noexcept;
  const std::string& tcl_name() const noexcept { return name(); }
  int width() const;
  int height() const;

 private:
  explicit Photo(std::shared_ptr<detail::NamedState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::NamedState> state_;
};

}  // namespace kavro::tk
