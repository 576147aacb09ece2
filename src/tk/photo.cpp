/*
 * Creates Tk photo images under generated names and copies pixel blocks into them. from_pixels
 * starts from a 0 x 0 blank and leaves sizing and copying to put. The size reads and put look the
 * Tk handle up by name on each call, so an image deleted on the Tcl side shows up as a TclError
 * and not as a stale handle.
 */
#include "tk/photo.h"

#include <tcl.h>
#include <tk.h>

namespace kavro::tk {
namespace {

const std::string kNoName;

Tk_PhotoHandle find_photo(Interp& in, const std::string& name) {
  Tk_PhotoHandle h = Tk_FindPhoto(in.raw(), name.c_str());
  if (!h) throw TclError("image \"" + name + "\" doesn't exist");
  return h;
}

void delete_image(Interp& in, const std::string& name) noexcept { Tk_DeleteImage(in.raw(), name.c_str()); }

}  // namespace

Photo Photo::blank(Interp& interp, int width, int height) {
  if (width < 0 || height < 0) throw TclError("negative photo size");
  auto state =
      std::make_shared<detail::NamedState>(interp, "kavro_img" + interp.unique_name(""), delete_image);
  interp.call("image", "create", "photo", state->name);
  // p owns the image from here, so a throw below drops the last reference and deletes the image
  // again.
  Photo p(std::move(state));
  Tk_PhotoHandle h = find_photo(interp, p.name());
  if (Tk_PhotoSetSize(interp.raw(), h, width, height) != TCL_OK) {
    throw TclError(Obj(Tcl_GetObjResult(interp.raw())).str());
  }
  return p;
}

Photo Photo::from_pixels(Interp& interp, int width, int height, int channels, const std::uint8_t* pixels,
                         std::ptrdiff_t stride) {
  Photo p = blank(interp, 0, 0);
  p.put(width, height, channels, pixels, stride);
  return p;
}

void Photo::put(int width, int height, int channels, const std::uint8_t* pixels,
                std::ptrdiff_t stride) const {
  if (!state_) throw TclError("empty photo");
  if (channels != 3 && channels != 4) throw TclError("photo pixels need 3 or 4 channels");
  if (width < 0 || height < 0) throw TclError("negative photo size");
  if (width > 0 && height > 0 && !pixels) throw TclError("no pixels given");
  Interp& in = *state_->interp;
  Tk_PhotoHandle h = find_photo(in, state_->name);
  Tk_PhotoBlank(h);
  if (Tk_PhotoSetSize(in.raw(), h, width, height) != TCL_OK) {
    throw TclError(Obj(Tcl_GetObjResult(in.raw())).str());
  }
  // There is nothing to copy, and pixels may be null in this case.
  if (width == 0 || height == 0) return;
  Tk_PhotoImageBlock block{};
  // The field is not const, but Tk only reads through it and copies the block, so pixels need to
  // live no longer than this call.
  block.pixelPtr = const_cast<unsigned char*>(pixels);
  block.width = width;
  block.height = height;
  block.pixelSize = channels;
  // Pitch is the number of bytes per row: an RGB image 10 pixels wide with stride 0 gets 10 x 3 =
  // 30.
  block.pitch = stride > 0 ? static_cast<int>(stride) : width * channels;
  block.offset[0] = 0;
  block.offset[1] = 1;
  block.offset[2] = 2;
  // RGBA: alpha is byte 3. RGB: an alpha offset outside the pixel means opaque pixels.
  block.offset[3] = 3;
  // The SET rule stores the source alpha instead of blending, so transparent source pixels stay
  // transparent.
  if (Tk_PhotoPutBlock(in.raw(), h, &block, 0, 0, width, height, TK_PHOTO_COMPOSITE_SET) != TCL_OK) {
    throw TclError(Obj(Tcl_GetObjResult(in.raw())).str());
  }
}

// An empty Photo has no state to refer to, so the reference goes to a constant of static lifetime.
const std::string& Photo::name() const noexcept { return state_ ? state_->name : kNoName; }

int Photo::width() const {
  if (!state_) return 0;
  int w = 0, h = 0;
  Tk_PhotoGetSize(find_photo(*state_->interp, state_->name), &w, &h);
  return w;
}

int Photo::height() const {
  if (!state_) return 0;
  int w = 0, h = 0;
  Tk_PhotoGetSize(find_photo(*state_->interp, state_->name), &w, &h);
  return h;
}

}  // namespace kavro::tk
