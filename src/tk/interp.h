// The one Tcl/Tk interpreter of the UI thread and everything that runs through it:
// commands built as lists, C++ callbacks as Tcl commands, timers, the event loop and
// posting work from other threads.
#pragma once

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "tk/obj.h"

struct Tcl_Interp;

namespace kavro::tk {

class Interp;
class ScopedTimer;

// The arguments a Tcl command callback receives (after the command's own name), and its
// result. Event %-fields of a binding arrive here in the order they were listed.
class Call {
 public:
  Call(Interp& interp, int objc, Tcl_Obj* const* objv) noexcept : interp_(interp), objc_(objc), objv_(objv) {}

  Interp& interp() const noexcept { return interp_; }
  int size() const noexcept { return objc_; }
  Obj obj(int i) const;  // throws TclError when i is out of range
  std::string str(int i) const;
  int to_int(int i) const;
  double to_double(int i) const;

  // The command's Tcl result (a drop handler returns the event's action this way).
  void set_result(const Arg& value) { result_ = value.obj(); }
  const Obj& result() const noexcept { return result_; }

 private:
  Interp& interp_;
  int objc_;
  Tcl_Obj* const* objv_;
  Obj result_;
};

using Handler = std::function<void(Call&)>;
using Action = std::function<void()>;

// A scheduled `after` job: id is Tcl's own id ("after#12"), as `after info` lists it.
struct Timer {
  std::string id;
  std::string command;
  explicit operator bool() const noexcept { return !id.empty(); }
};

namespace detail {
struct Life;
// Whether the interpreter that owns `life` still exists (UI thread only).
bool interp_alive(const std::shared_ptr<Life>& life) noexcept;
}  // namespace detail

// Copyable, thread-safe handle for queueing work onto the UI thread. A post made after
// the interpreter or its main window is gone is dropped (the callable is destroyed,
// never run).
class Poster {
 public:
  Poster() = default;
  // Returns whether the callable was queued.
  bool post(Action fn) const;

 private:
  friend class Interp;
  explicit Poster(std::shared_ptr<detail::Life> life) : life_(std::move(life)) {}
  std::shared_ptr<detail::Life> life_;
};

class Interp {
 public:
  struct Options {
    // Name for Tcl_FindExecutable (argv[0] of the process); may be empty.
    std::string executable;
    // Whether to initialise Tk (needs a display).
    bool with_tk = true;
  };

  Interp();  // Tcl + Tk with default options
  explicit Interp(const Options& options);
  ~Interp();
  Interp(const Interp&) = delete;
  Interp& operator=(const Interp&) = delete;

  Tcl_Interp* raw() const noexcept { return interp_; }

  // Runs one Tcl command, each argument its own Tcl_Obj (Tcl_EvalObjv, global level).
  // A Tcl error throws TclError with Tcl's message.
  template <class... A>
  Obj call(A&&... args) {
    const Arg list[] = {Arg(std::forward<A>(args))...};
    return call_args(std::span<const Arg>(list, sizeof...(args)));
  }
  Obj call_args(std::span<const Arg> args);
  // Evaluates a fixed script written in the source (procs of tests, small helpers).
  // Never build its text from data: use call() for anything that carries data.
  Obj eval_literal(std::string_view script);

  // Global variables.
  Obj get_var(std::string_view name);
  void set_var(std::string_view name, const Arg& value);

  // Registers a C++ callable as a Tcl command and returns its fully qualified name.
  // A throwing callable writes its error to standard error; the Tcl command then
  // returns normally, so the event loop goes on. With an owner widget path, the command
  // is deleted (and the callable freed) when that widget is destroyed.
  std::string command(Handler fn, std::string_view owner = {});
  std::string command(Action fn, std::string_view owner = {});
  // Deletes a command made by command(); unknown names are ignored.
  void release(std::string_view name) noexcept;

  // Binds on a tag (a widget path, a class name or "all"). The script is the command
  // followed by the %-fields, built as a list. Without add the binding replaces the
  // earlier one and frees its callback. The callback is owned by `owner` when given.
  std::string bind(std::string_view tag, std::string_view sequence, Handler fn,
                   std::initializer_list<std::string_view> fields = {}, bool add = false,
                   std::string_view owner = {});
  std::string bind(std::string_view tag, std::string_view sequence, Action fn, bool add = false,
                   std::string_view owner = {});

  // Removes the binding of `sequence` on `tag` and frees the callbacks it named.
  void unbind(std::string_view tag, std::string_view sequence);

  // One-shot timers on `after`; the callable is freed once it ran or was cancelled.
  Timer after(int ms, Action fn);
  Timer after_idle(Action fn);
  // Cancels a pending timer; an unknown, fired or empty handle is harmless.
  void cancel(const Timer& timer) noexcept;
  // The same timers owned by their handle: cancelled when it is destroyed or replaced.
  [[nodiscard]] ScopedTimer schedule(int ms, Action fn);
  [[nodiscard]] ScopedTimer schedule_idle(Action fn);

  // Event loop: runs until this interpreter's main window is destroyed.
  void mainloop();
  bool has_main_window() const noexcept;
  // Processes every pending event, idle callbacks included, without waiting.
  void update();
  // Processes events until pred() holds (true) or the timeout passes (false).
  bool pump_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout);
  void pump_for(std::chrono::milliseconds duration);

  // Thread-safe posting onto this interpreter's UI thread.
  Poster poster() const { return Poster(life_); }
  bool post(Action fn) const { return poster().post(std::move(fn)); }

  // Shared state that outlives the interpreter, for objects that clean up after
  // themselves (variables, images) and must know whether it is still there.
  const std::shared_ptr<detail::Life>& life() const noexcept { return life_; }

  // tkdnd: whether the package can be found (it is not loaded by this), and loading it.
  bool dnd_available();
  bool load_dnd();

  // A fresh name for a child widget ("label12").
  std::string unique_name(std::string_view prefix);

 private:
  void free_bound_callbacks(std::string_view tag, std::string_view sequence) noexcept;

  Tcl_Interp* interp_ = nullptr;
  std::shared_ptr<detail::Life> life_;
  unsigned long long counter_ = 0;
  bool with_tk_ = false;
};

// A pending timer owned by its handle (move-only). Destroying the handle, assigning another
// one to it or cancel() cancels the job and frees its callable; once the job has run the handle
// is empty again, so the callback may schedule its successor into the same handle. The handle
// may outlive its interpreter: it then has nothing left to cancel. UI thread only.
class ScopedTimer {
 public:
  ScopedTimer() noexcept = default;
  ~ScopedTimer() { cancel(); }
  ScopedTimer(ScopedTimer&& other) noexcept = default;
  ScopedTimer& operator=(ScopedTimer&& other) noexcept;
  ScopedTimer(const ScopedTimer&) = delete;
  ScopedTimer& operator=(const ScopedTimer&) = delete;

  void cancel() noexcept;
  // Whether the job is still pending.
  explicit operator bool() const noexcept { return static_cast<bool>(handle()); }
  // Tcl's handle of the pending job; empty once it ran or was cancelled.
  const Timer& handle() const noexcept;

 private:
  friend class Interp;
  // Shared with the scheduled callable, which empties it as the job starts to run.
  struct State {
    Timer timer;
  };
  ScopedTimer(Interp& interp, std::shared_ptr<State> state)
      : interp_(&interp), life_(interp.life()), state_(std::move(state)) {}

  Interp* interp_ = nullptr;
  std::shared_ptr<detail::Life> life_;
  std::shared_ptr<State> state_;
};

// Writes the error of a failed callback to standard error the way the loop reports it.
void report_callback_error(std::string_view what) noexcept;

}  // namespace kavro::tk
