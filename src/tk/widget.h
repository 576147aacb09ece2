// A widget as a value: its interpreter and its path, with the few operations view
// code uses all the time (create, configure, cget, pack/grid/place, bind, winfo).
// A Widget does nothing when it is destroyed; the Tk widget lives until `destroy`.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tk/interp.h"

namespace kavro::tk {

class Widget {
 public:
  Widget() = default;
  Widget(Interp& interp, std::string path) : interp_(&interp), path_(std::move(path)) {}

  // Every operation on an empty Widget (default-constructed) throws TclError.
  Interp& interp() const { return in(); }
  const std::string& path() const noexcept { return path_; }
  const std::string& tcl_name() const noexcept { return path_; }
  bool empty() const noexcept { return interp_ == nullptr || path_.empty(); }
  bool operator==(const Widget& other) const noexcept {
    return interp_ == other.interp_ && path_ == other.path_;
  }

  // Path of a child with the given name (not created).
  Widget child(std::string_view name) const;
  // Creates a child widget of the given type ("label", "ttk::combobox") under a fresh
  // name, with its options: parent.create("label", "-text", name, "-bg", bg).
  template <class... A>
  Widget create(std::string_view type, A&&... options) const {
    Widget w = child(in().unique_name(type_tail(type)));
    in().call(type, w.path_, std::forward<A>(options)...);
    return w;
  }
  // The same under the given name; an empty name is a fresh one, as create() gives it.
  template <class... A>
  Widget create_named(std::string_view type, std::string_view name, A&&... options) const {
    Widget w = name.empty() ? child(in().unique_name(type_tail(type))) : child(name);
    in().call(type, w.path_, std::forward<A>(options)...);
    return w;
  }

  // `path subcommand args...`
  template <class... A>
  Obj call(A&&... args) const {
    return in().call(path_, std::forward<A>(args)...);
  }
  template <class... A>
  void configure(A&&... options) const {
    in().call(path_, "configure", std::forward<A>(options)...);
  }
  Obj cget(std::string_view option) const { return in().call(path_, "cget", option); }
  std::string cget_str(std::string_view option) const { return cget(option).str(); }

  template <class... A>
  void pack(A&&... options) const {
    in().call("pack", path_, std::forward<A>(options)...);
  }
  template <class... A>
  void grid(A&&... options) const {
    in().call("grid", path_, std::forward<A>(options)...);
  }
  template <class... A>
  void place(A&&... options) const {
    in().call("place", path_, std::forward<A>(options)...);
  }
  void pack_forget() const { in().call("pack", "forget", path_); }
  void grid_forget() const { in().call("grid", "forget", path_); }
  void place_forget() const { in().call("place", "forget", path_); }

  // `winfo what path`
  Obj winfo(std::string_view what) const { return in().call("winfo", what, path_); }
  int winfo_int(std::string_view what) const { return winfo(what).to_int(); }
  std::string manager() const { return winfo("manager").str(); }
  bool exists() const;
  void destroy() const;
  Widget parent() const;
  Widget toplevel() const;
  std::vector<Widget> children() const;

  // Binds on this widget; the callback is freed when the widget is destroyed.
  // fields are %-fields passed as arguments: w.bind("<Configure>", fn, {"%w", "%h"}).
  std::string bind(std::string_view sequence, Handler fn, std::initializer_list<std::string_view> fields = {},
                   bool add = false) const {
    return in().bind(path_, sequence, std::move(fn), fields, add, path_);
  }
  std::string bind(std::string_view sequence, Action fn, bool add = false) const {
    return in().bind(path_, sequence, std::move(fn), add, path_);
  }
  // A Tcl command for an option like -command, freed when this widget is destroyed.
  std::string callback(Handler fn) const { return in().command(std::move(fn), path_); }
  std::string callback(Action fn) const { return in().command(std::move(fn), path_); }

 private:
  static std::string type_tail(std::string_view type);
  Interp& in() const {
    if (!interp_) throw_empty();
    return *interp_;
  }
  [[noreturn]] static void throw_empty();

  Interp* interp_ = nullptr;
  std::string path_;
};

inline Widget root(Interp& interp) { return Widget(interp, "."); }

}  // namespace kavro::tk
