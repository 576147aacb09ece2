/*
 * Runs Tcl and Tk from C++: callables become Tcl commands, and bindings and timers are scripts
 * that name those commands. make_command is the common path: it hands Tcl an anchor to a record,
 * command_proc runs the callable, and command_deleted lets go of it. Work from other threads goes
 * through Poster, which queues a Tcl event for the interpreter's thread. The shared Life can
 * outlive the interpreter, so posters and timer handles can tell that it is gone. Apart from
 * posting, calls belong on the thread that built the Interp.
 */
#include "tk/interp.h"

#include <tcl.h>
#include <tk.h>

#include <cctype>
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace kavro::tk {
namespace detail {

// State shared between the interpreter and every Poster. `accepting` turns false
// when the main window or the interpreter goes away; posts are then dropped.
struct Life {
  // Guards `accepting`, which posting threads read and the UI thread changes.
  std::mutex mutex;
  // Set in the constructor before `accepting` turns true, so a post that is accepted has a valid
  // target thread.
  Tcl_ThreadId thread{};
  bool accepting = false;
  bool interp_alive = false;  // UI thread only
};

// A null `life`, as in a default-made or moved-from timer handle, counts as gone.
bool interp_alive(const std::shared_ptr<Life>& life) noexcept { return life && life->interp_alive; }

}  // namespace detail

namespace {

constexpr std::string_view kCommandPrefix = "::kavro::cb";

// ---- Posting -------------------------------------------------------------------

struct PostPayload {
  // Keeps the Life valid for as long as the event sits in the queue.
  std::shared_ptr<detail::Life> life;
  Action fn;
};

struct PostEvent {
  Tcl_Event header;  // must come first: Tcl frees the event as a Tcl_Event
  // A raw pointer, because Tcl frees the event as plain memory and runs no destructor; whoever
  // takes the event must delete the payload.
  PostPayload* payload;
};

// Returning 0 leaves the event in the queue for a later pass; returning 1 tells Tcl it is done and
// may be freed.
int post_event_proc(Tcl_Event* ev, int flags) {
  if (!(flags & TCL_TIMER_EVENTS)) return 0;  // runs like an `after 0` job
  auto* pe = reinterpret_cast<PostEvent*>(ev);
  std::unique_ptr<PostPayload> payload(pe->payload);
  pe->payload = nullptr;
  if (!payload) return 1;
  bool run = false;
  {
    // The lock covers just the read: the callable runs without it, since it may itself post and
    // the mutex is not recursive.
    std::lock_guard<std::mutex> lock(payload->life->mutex);
    run = payload->life->accepting;
  }
  if (run) {
    // No exception may unwind through Tcl's C frames, so each one is reported here.
    try {
      payload->fn();
    } catch (const std::exception& e) {
      report_callback_error(e.what());
    } catch (...) {
      report_callback_error("unknown exception");
    }
  }
  return 1;
}

// Filter for Tcl_DeleteEvents: 1 removes the event, 0 keeps it. Posts of another interpreter on
// the same thread have a different Life and stay queued.
int drop_posts_of(Tcl_Event* ev, ClientData cd) {
  if (ev->proc != post_event_proc) return 0;
  auto* pe = reinterpret_cast<PostEvent*>(ev);
  if (!pe->payload || pe->payload->life.get() != static_cast<detail::Life*>(cd)) return 0;
  delete pe->payload;
  pe->payload = nullptr;
  return 1;
}

void main_window_event(ClientData cd, XEvent* event) {
  if (event->type != DestroyNotify) return;
  auto* life = static_cast<detail::Life*>(cd);
  std::lock_guard<std::mutex> lock(life->mutex);
  // Besides stopping posts, this makes has_main_window() false, which ends mainloop().
  life->accepting = false;
}

// ---- Commands ------------------------------------------------------------------

struct CommandRecord {
  Interp* interp = nullptr;
  Handler fn;
  Tcl_Command token = nullptr;
  Tk_Window owner = nullptr;
  bool one_shot = false;
  bool deleted = false;
};

// Tcl's clientData: an anchor holding the record, so a call in progress keeps the
// record (and the callable) alive even when its command is deleted meanwhile.
using Anchor = std::shared_ptr<CommandRecord>;

void owner_event(ClientData cd, XEvent* event);

int command_proc(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  Anchor rec = *static_cast<Anchor*>(cd);
  // The command's own name is skipped: for "::kavro::cb7 10 20" the call has size 2 and str(0) is
  // "10".
  Call call(*rec->interp, objc - 1, objv + 1);
  try {
    rec->fn(call);
  } catch (const std::exception& e) {
    report_callback_error(e.what());
  } catch (...) {
    report_callback_error("unknown exception");
  }
  // The callable may already have had its command deleted, for example by cancelling its own
  // timer; the token is then no longer valid, hence the test of `deleted`.
  if (rec->one_shot && !rec->deleted) Tcl_DeleteCommandFromToken(interp, rec->token);
  // Set last, because Tcl commands run by the callable leave their own results in the interpreter.
  // Without an explicit result the command returns an empty one.
  if (call.result()) {
    Tcl_SetObjResult(interp, call.result().get());
  } else {
    Tcl_ResetResult(interp);
  }
  return TCL_OK;
}

// Tcl calls this once when the command goes, be it through release, the owner's destruction, a
// one-shot run or the end of the interpreter.
void command_deleted(ClientData cd) {
  auto* anchor = static_cast<Anchor*>(cd);
  CommandRecord& rec = **anchor;
  rec.deleted = true;
  if (rec.owner) {
    // Without this the window would keep a handler pointing at a record that may be freed below.
    Tk_DeleteEventHandler(rec.owner, StructureNotifyMask, owner_event, &rec);
    rec.owner = nullptr;
  }
  // Frees the callable now unless a call in progress still holds the record.
  delete anchor;
}

void owner_event(ClientData cd, XEvent* event) {
  if (event->type != DestroyNotify) return;
  auto* rec = static_cast<CommandRecord*>(cd);
  // The handler and `owner` are cleared before the delete, so that command_deleted does not remove
  // the handler a second time.
  Tk_DeleteEventHandler(rec->owner, StructureNotifyMask, owner_event, rec);
  rec->owner = nullptr;
  if (!rec->deleted) Tcl_DeleteCommandFromToken(rec->interp->raw(), rec->token);  // frees rec
}

// Copies the current result; call it before another Tcl command overwrites that result.
std::string result_string(Tcl_Interp* interp) {
  int len = 0;
  const char* s = Tcl_GetStringFromObj(Tcl_GetObjResult(interp), &len);
  return detail::from_tcl(s, len);
}

// Bound scripts name our commands as ::kavro::cb<digits>; collects them.
std::vector<std::string> our_commands_in(std::string_view script) {
  std::vector<std::string> names;
  size_t pos = 0;
  while ((pos = script.find(kCommandPrefix, pos)) != std::string_view::npos) {
    size_t end = pos + kCommandPrefix.size();
    while (end < script.size() && std::isdigit(static_cast<unsigned char>(script[end]))) ++end;
    // A prefix with no digits after it is not one of our names. "::kavro::cb12 %x\n::kavro::cb15"
    // gives "::kavro::cb12" and "::kavro::cb15".
    if (end > pos + kCommandPrefix.size()) names.emplace_back(script.substr(pos, end - pos));
    pos = end;
  }
  return names;
}

}  // namespace

// ---- Call ----------------------------------------------------------------------

Obj Call::obj(int i) const {
  // The typed getters below go through this check too, so a missing argument is reported before
  // any conversion.
  if (i < 0 || i >= objc_) {
    throw TclError("callback argument " + std::to_string(i) + " missing (got " + std::to_string(objc_) + ")");
  }
  return Obj(objv_[i]);
}

std::string Call::str(int i) const { return obj(i).str(); }
int Call::to_int(int i) const { return obj(i).to_int(); }
double Call::to_double(int i) const { return obj(i).to_double(); }

// ---- Poster --------------------------------------------------------------------

bool Poster::post(Action fn) const {
  // A default-made Poster belongs to no interpreter and refuses every post.
  if (!life_) return false;
  auto payload = std::make_unique<PostPayload>(PostPayload{life_, std::move(fn)});
  {
    // Held from the test until the event is queued: once the destructor has cleared `accepting`,
    // no further event can slip in behind its clean-up.
    std::lock_guard<std::mutex> lock(life_->mutex);
    if (life_->accepting) {
      // Must come from Tcl's allocator, because Tcl releases the event itself after it was
      // handled.
      auto* ev = reinterpret_cast<PostEvent*>(ckalloc(sizeof(PostEvent)));
      ev->header.proc = post_event_proc;
      ev->header.nextPtr = nullptr;
      ev->payload = payload.release();
      Tcl_ThreadQueueEvent(life_->thread, &ev->header, TCL_QUEUE_TAIL);
      // Wakes the UI thread if it is blocked waiting for an event; queueing alone does not.
      Tcl_ThreadAlert(life_->thread);
      return true;
    }
  }
  return false;  // payload (and the callable) destroyed here, outside the lock
}

// ---- Interp --------------------------------------------------------------------

Interp::Interp() : Interp(Options{}) {}

Interp::Interp(const Options& options) : life_(std::make_shared<detail::Life>()) {
  // Tcl expects this before the first interpreter is created; it uses the path to locate its
  // libraries.
  Tcl_FindExecutable(options.executable.empty() ? nullptr : options.executable.c_str());
  interp_ = Tcl_CreateInterp();
  // The destructor does not run when a constructor throws, so the interpreter is deleted here,
  // after its message has been copied out.
  auto fail = [this](const std::string& what) {
    std::string msg = what + ": " + result_string(interp_);
    Tcl_DeleteInterp(interp_);
    interp_ = nullptr;
    throw TclError(msg);
  };
  if (Tcl_Init(interp_) != TCL_OK) fail("Tcl_Init failed");
  // The main window takes its name from argv0 and its class from the name with a
  // capital first letter: "tk" gives the class "Tk".
  Tcl_SetVar2Ex(interp_, "argv0", nullptr, Tcl_NewStringObj("tk", -1), TCL_GLOBAL_ONLY);
  Tcl_SetVar2Ex(interp_, "argc", nullptr, Tcl_NewIntObj(0), TCL_GLOBAL_ONLY);
  Tcl_SetVar2Ex(interp_, "argv", nullptr, Tcl_NewObj(), TCL_GLOBAL_ONLY);
  if (options.with_tk && Tk_Init(interp_) != TCL_OK) fail("Tk_Init failed");

  // Errors of Tcl-level handlers go to standard error instead of Tk's dialog.
  if (Tcl_EvalEx(interp_,
                 "namespace eval ::kavro {}\n"
                 "proc ::kavro::bgerror {message options} {\n"
                 "  catch {puts stderr \"Error in Tk callback: [dict get $options -errorinfo]\"}\n"
                 "}\n"
                 "interp bgerror {} ::kavro::bgerror\n",
                 -1, TCL_EVAL_GLOBAL) != TCL_OK) {
    fail("setting up the interpreter failed");
  }

  life_->thread = Tcl_GetCurrentThread();
  with_tk_ = options.with_tk;
  if (options.with_tk) {
    Tk_Window main = Tk_MainWindow(interp_);
    // The handler gets a plain pointer; life_ keeps the object alive until after the destructor
    // has destroyed the window.
    if (main) Tk_CreateEventHandler(main, StructureNotifyMask, main_window_event, life_.get());
  }
  life_->interp_alive = true;
  std::lock_guard<std::mutex> lock(life_->mutex);
  life_->accepting = true;
}

Interp::~Interp() {
  if (!interp_) return;
  // Asked first, because has_main_window() reads `accepting`, which is cleared next.
  const bool had_main_window = has_main_window();
  {
    std::lock_guard<std::mutex> lock(life_->mutex);
    life_->accepting = false;
  }
  if (had_main_window) {
    // Done while the interpreter still works, so that Destroy bindings can run and owned commands
    // are deleted through owner_event.
    Tcl_EvalEx(interp_, "catch {destroy .}", -1, TCL_EVAL_GLOBAL);
  }
  // Posts queued but not yet run are dropped; their callables are freed here.
  Tcl_DeleteEvents(drop_posts_of, life_.get());
  // Also deletes the remaining commands, which frees their callables through command_deleted.
  Tcl_DeleteInterp(interp_);
  interp_ = nullptr;
  life_->interp_alive = false;
}

Obj Interp::call_args(std::span<const Arg> args) {
  std::vector<Tcl_Obj*> objv;
  objv.reserve(args.size());
  // These pointers are borrowed: `args` must stay alive until the command has returned.
  for (const Arg& a : args) objv.push_back(a.obj().get());
  if (objv.empty()) throw TclError("empty command");
  int code = Tcl_EvalObjv(interp_, static_cast<int>(objv.size()), objv.data(), TCL_EVAL_GLOBAL);
  if (code == TCL_ERROR) throw TclError(result_string(interp_));
  return Obj(Tcl_GetObjResult(interp_));
}

Obj Interp::eval_literal(std::string_view script) {
  int code = Tcl_EvalEx(interp_, script.data(), static_cast<int>(script.size()), TCL_EVAL_GLOBAL);
  if (code == TCL_ERROR) throw TclError(result_string(interp_));
  return Obj(Tcl_GetObjResult(interp_));
}

Obj Interp::get_var(std::string_view name) {
  Obj n = Obj::string(name);
  // TCL_LEAVE_ERR_MSG puts the reason into the result; without it the exception below would carry
  // no useful text.
  Tcl_Obj* v = Tcl_ObjGetVar2(interp_, n.get(), nullptr, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
  if (!v) throw TclError(result_string(interp_));
  return Obj(v);
}

void Interp::set_var(std::string_view name, const Arg& value) {
  Obj n = Obj::string(name);
  if (!Tcl_ObjSetVar2(interp_, n.get(), nullptr, value.obj().get(), TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG)) {
    throw TclError(result_string(interp_));
  }
}

namespace {

std::string make_command(Interp& in, Handler fn, std::string_view owner, bool one_shot) {
  auto rec = std::make_shared<CommandRecord>();
  rec->interp = &in;
  rec->fn = std::move(fn);
  rec->one_shot = one_shot;
  Tk_Window owner_win = nullptr;
  // The owner is looked up before anything is registered, so an unknown path throws without
  // leaving a command behind.
  if (!owner.empty()) {
    Tk_Window main = Tk_MainWindow(in.raw());
    std::string path(owner);
    owner_win = main ? Tk_NameToWindow(in.raw(), path.c_str(), main) : nullptr;
    if (!owner_win) throw TclError(result_string(in.raw()));
  }
  // An empty prefix gives the bare counter, as in "::kavro::cb7". The counter only rises, so a
  // stale name does not hit a newer command.
  std::string name = std::string(kCommandPrefix) + in.unique_name("");
  auto* anchor = new Anchor(rec);
  rec->token = Tcl_CreateObjCommand(in.raw(), name.c_str(), command_proc, anchor, command_deleted);
  if (owner_win) {
    rec->owner = owner_win;
    // The plain record pointer stays valid because command_deleted removes this handler before it
    // drops the anchor.
    Tk_CreateEventHandler(owner_win, StructureNotifyMask, owner_event, rec.get());
  }
  return name;
}

}  // namespace

std::string Interp::command(Handler fn, std::string_view owner) {
  return make_command(*this, std::move(fn), owner, false);
}

std::string Interp::command(Action fn, std::string_view owner) {
  return make_command(
      *this, [fn = std::move(fn)](Call&) { fn(); }, owner, false);
}

void Interp::release(std::string_view name) noexcept {
  // The prefix test keeps a foreign name, such as "bind", from deleting a Tcl command that was not
  // made here.
  if (!interp_ || name.substr(0, kCommandPrefix.size()) != kCommandPrefix) return;
  std::string n(name);
  Tcl_DeleteCommand(interp_, n.c_str());
}

void Interp::free_bound_callbacks(std::string_view tag, std::string_view sequence) noexcept {
  try {
    // With no script argument "bind" returns the current script, which names several of our
    // commands when bindings were added with "+".
    std::string old = call("bind", tag, sequence).str();
    for (const std::string& n : our_commands_in(old)) release(n);
  } catch (const TclError&) {
    // No such binding (or an unknown tag): nothing to free.
  }
}

std::string Interp::bind(std::string_view tag, std::string_view sequence, Handler fn,
                         std::initializer_list<std::string_view> fields, bool add, std::string_view owner) {
  if (!add) free_bound_callbacks(tag, sequence);
  std::string name = command(std::move(fn), owner);
  List script;
  // With the fields "%x" and "%y" the script becomes "::kavro::cb7 %x %y", and the handler reads x
  // as argument 0.
  script.add(name);
  for (std::string_view f : fields) script.add(f);
  std::string text = Arg(script).obj().str();
  // A leading "+" makes Tk append to the existing script instead of replacing it.
  if (add) text.insert(0, "+");
  try {
    call("bind", tag, sequence, text);
  } catch (...) {
    // No binding names the command after a failure, so nothing else would free it.
    release(name);
    throw;
  }
  return name;
}

std::string Interp::bind(std::string_view tag, std::string_view sequence, Action fn, bool add,
                         std::string_view owner) {
  return bind(
      tag, sequence, [fn = std::move(fn)](Call&) { fn(); }, {}, add, owner);
}

void Interp::unbind(std::string_view tag, std::string_view sequence) {
  // Must come first: the names are read from the script that the next call removes.
  free_bound_callbacks(tag, sequence);
  // An empty script is how Tk deletes a binding.
  call("bind", tag, sequence, "");
}

Timer Interp::after(int ms, Action fn) {
  // One-shot: command_proc deletes the command after its run, which frees the callable.
  std::string name = make_command(
      *this, [fn = std::move(fn)](Call&) { fn(); }, {}, true);
  try {
    // A negative delay is taken as 0. The command name is kept in the Timer because cancelling the
    // job does not delete the command.
    return Timer{call("after", ms < 0 ? 0 : ms, name).str(), name};
  } catch (...) {
    release(name);
    throw;
  }
}

Timer Interp::after_idle(Action fn) {
  std::string name = make_command(
      *this, [fn = std::move(fn)](Call&) { fn(); }, {}, true);
  try {
    return Timer{call("after", "idle", name).str(), name};
  } catch (...) {
    release(name);
    throw;
  }
}

void Interp::cancel(const Timer& timer) noexcept {
  if (!interp_ || !timer) return;
  try {
    call("after", "cancel", timer.id);
  } catch (...) {
    // A handle Tcl no longer knows is fine.
  }
  // Frees the callable of a job that never ran; after a run the command is gone and this does
  // nothing.
  release(timer.command);
}

ScopedTimer Interp::schedule(int ms, Action fn) {
  auto state = std::make_shared<ScopedTimer::State>();
  // The job cannot run before the event loop is entered, so `timer` is filled in before the
  // callable can empty it.
  state->timer = after(ms, [state, fn = std::move(fn)] {
    // Emptied before fn runs: if fn assigns a new timer to the same handle, the assignment finds
    // nothing to cancel.
    state->timer = {};
    fn();
  });
  return ScopedTimer(*this, std::move(state));
}

ScopedTimer Interp::schedule_idle(Action fn) {
  auto state = std::make_shared<ScopedTimer::State>();
  state->timer = after_idle([state, fn = std::move(fn)] {
    state->timer = {};
    fn();
  });
  return ScopedTimer(*this, std::move(state));
}

// ---- ScopedTimer ---------------------------------------------------------------

ScopedTimer& ScopedTimer::operator=(ScopedTimer&& other) noexcept {
  if (this != &other) {
    // The job held so far is cancelled before the other one is taken over.
    cancel();
    interp_ = std::exchange(other.interp_, nullptr);
    life_ = std::move(other.life_);
    state_ = std::move(other.state_);
  }
  return *this;
}

void ScopedTimer::cancel() noexcept {
  if (!state_) return;
  // Emptying state_ first makes a repeated or nested cancel() return at once.
  const std::shared_ptr<State> state = std::move(state_);
  // Its callable holds the state too: the timer is copied out before cancelling frees it.
  const Timer timer = std::exchange(state->timer, {});
  // interp_ may dangle once the interpreter is gone, so life_ is asked before it is used.
  if (timer && detail::interp_alive(life_)) interp_->cancel(timer);
}

const Timer& ScopedTimer::handle() const noexcept {
  // Static, so that the returned reference stays valid when there is no pending job.
  static const Timer kNone;
  return state_ && detail::interp_alive(life_) ? state_->timer : kNone;
}

void Interp::mainloop() {
  // Until this interpreter's main window is destroyed (with one interpreter, the same as
  // Tk_GetNumMainWindows() > 0; tests run several).
  while (has_main_window() && Tk_GetNumMainWindows() > 0) Tcl_DoOneEvent(0);
}

bool Interp::has_main_window() const noexcept {
  std::lock_guard<std::mutex> lock(life_->mutex);
  // Needs Tk, a live interpreter and a main window not yet destroyed; it is false throughout
  // without Tk.
  return with_tk_ && interp_ && life_->accepting;
}

void Interp::update() {
  while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) {
  }
}

bool Interp::pump_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    // The condition is tested once more at the deadline. With a timeout of 0 and a condition that
    // does not hold, no event is processed.
    if (std::chrono::steady_clock::now() >= deadline) return pred();
    if (!Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) {
      // A short sleep when idle avoids a busy loop, yet still notices conditions that other
      // threads fulfil.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return true;
}

// Lasts the full duration even when no events arrive; a handler that is running at the deadline is
// not interrupted.
void Interp::pump_for(std::chrono::milliseconds duration) {
  const auto deadline = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

bool Interp::dnd_available() {
  try {
    // Asks the package machinery to read the pkgIndex files, which registers the
    // package without loading it.
    return eval_literal(
               "expr {![catch {package present tkdnd}] ||"
               " (![catch {{*}[package unknown] tkdnd}] &&"
               " [llength [package versions tkdnd]] > 0)}")
        .to_bool();
  } catch (const TclError&) {
    return false;
  }
}

bool Interp::load_dnd() {
  try {
    // A failed "package require" is caught in the script and becomes false instead of an
    // exception.
    return eval_literal("expr {![catch {package require tkdnd}]}").to_bool();
  } catch (const TclError&) {
    return false;
  }
}

std::string Interp::unique_name(std::string_view prefix) {
  std::string name(prefix);
  // Tk rejects widget names that start with a capital, so "Label" becomes "label12". Commands draw
  // on the same counter, so numbers may skip.
  if (!name.empty()) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
  return name + std::to_string(++counter_);
}

void report_callback_error(std::string_view what) noexcept {
  // The length is passed along because a string_view need not end in a null byte.
  std::fprintf(stderr, "Exception in Tk callback\n%.*s\n", static_cast<int>(what.size()), what.data());
  std::fflush(stderr);
}

}  // namespace kavro::tk
