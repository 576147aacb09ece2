/*
 * Builds child paths and wraps the paths that winfo returns in new Widgets.
 */
#include "tk/widget.h"

namespace kavro::tk {

void Widget::throw_empty() { throw TclError("empty widget: it was never created"); }

Widget Widget::child(std::string_view name) const {
  if (!interp_) throw_empty();
  // The root's path is itself a dot, so it is dropped first: "." and "a" give ".a", not "..a".
  std::string p = path_ == "." ? std::string() : path_;
  p += '.';
  p += name;
  return Widget(*interp_, std::move(p));
}

// The order matters: an empty Widget or a missing main window gives false before winfo is called.
bool Widget::exists() const { return interp_ && interp_->has_main_window() && winfo("exists").to_bool(); }

void Widget::destroy() const { in().call("destroy", path_); }

Widget Widget::parent() const { return Widget(in(), winfo("parent").str()); }

Widget Widget::toplevel() const { return Widget(in(), winfo("toplevel").str()); }

std::vector<Widget> Widget::children() const {
  std::vector<Widget> out;
  for (std::string& p : winfo("children").to_strings()) out.emplace_back(*interp_, std::move(p));
  return out;
}

// Keeps what follows the last colon: "ttk::combobox" gives "combobox", and "label" stays as it is.
std::string Widget::type_tail(std::string_view type) {
  size_t colon = type.rfind(':');
  if (colon != std::string_view::npos) type.remove_prefix(colon + 1);
  return std::string(type);
}

}  // namespace kavro::tk
