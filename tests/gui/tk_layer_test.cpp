// The Tcl/Tk layer: data through Tcl unchanged, callbacks, timers, posting from threads,
// variables, photos, the modal helper, option defaults and the wheel.
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "harness.h"
#include "tk/tk.h"

namespace kavro::test {
namespace {

using tk::Call;
using tk::TclError;

// Runs the C++ wrapper against a real Tcl interpreter and checks it from both sides: values go in
// through the wrapper and are read back through Tcl, and Tcl events come back into C++ lambdas.
// The fixture's app() and root() supply the common interpreter and its main window, while tests
// about teardown make their own tk::Interp in an inner block so that it goes first. Timers and
// posts need a pumped event loop, so tests schedule, pump, then check. Freed callbacks show up as
// a falling shared_ptr use count and a Tcl command that no longer exists.
class TkLayer : public GuiTest {};

// Tcl's info commands takes its argument as a glob pattern and returns an empty list when nothing
// matches, so the name passed in must hold no glob characters.
bool command_exists(tk::Interp& in, const std::string& name) {
  return !in.call("info", "commands", name).str().empty();
}

// ---- Data passes through unchanged ------------------------------------------------

const std::vector<std::string> kAwkwardNames = {
    "foto [1] $HOME {x} \"kutip\" ;rm -rf.jpg",
    "}{ unbalanced {",
    "back\\slash \\n [expr 1+1].png",
    "  leading and trailing spaces  ",
    "-text",
    "%W %x %% percent.png",
    "ümlaut 日本語 ñ.webp",
    "emoji 😀 outside the BMP.png",
    "",
};

// Sends every name through five routes: widget option, command argument, C++ callback, event
// substitution and variable. A route that pasted the text into a script would let Tcl evaluate the
// brackets and dollars or split at the spaces, and its comparison would fail.
TEST_F(TkLayer, AwkwardTextArrivesUnchangedEverywhere) {
  tk::Widget label = root().create("label");
  app().eval_literal("proc ::kavro_test::echo args {return $args}");
  std::vector<std::string> seen;
  std::string cmd = app().command([&](Call& c) {
    ASSERT_EQ(c.size(), 1);
    seen.push_back(c.str(0));
  });
  std::vector<std::string> dropped;
  // The trailing list picks the substitutions handed to the callback: %d becomes c.str(0), and for
  // a virtual event it holds the -data text.
  label.bind("<<Dropped>>", [&](Call& c) { dropped.push_back(c.str(0)); }, {"%d"});
  realize(label);

  for (const std::string& name : kAwkwardNames) {
    SCOPED_TRACE(name);
    label.configure("-text", name);
    EXPECT_EQ(label.cget_str("-text"), name);

    // The proc returns its whole args list, so a size of 1 proves the name was not split at
    // spaces, and that the empty name still counts as an argument.
    std::vector<std::string> echoed = app().call("::kavro_test::echo", name).to_strings();
    ASSERT_EQ(echoed.size(), 1u);
    EXPECT_EQ(echoed[0], name);

    app().call(cmd, name);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), name);

    // %-substitution into a binding script (the way a drop delivers its file list).
    app().call("event", "generate", label, "<<Dropped>>", "-data", name);
    ASSERT_FALSE(dropped.empty());
    EXPECT_EQ(dropped.back(), name);

    app().set_var("::kavro_test_name", name);
    EXPECT_EQ(app().get_var("::kavro_test_name").str(), name);
  }
}

TEST_F(TkLayer, ListsAreBuiltAsRealTclLists) {
  tk::Widget label = root().create("label", "-font", tk::list("Segoe UI", 10, "bold"));
  // The family name stays one element of three. Tcl's text form braces it because of the space;
  // without the braces it would read as four words.
  EXPECT_EQ(label.cget_str("-font"), "{Segoe UI} 10 bold");
  label.pack("-padx", tk::list(0, 6), "-pady", 3);
  std::string info = tcl("pack", "info", label);
  EXPECT_NE(info.find("-padx {0 6}"), std::string::npos) << info;
  EXPECT_NE(info.find("-pady 3"), std::string::npos) << info;

  std::vector<std::string> files = {"a b.png", "{c}.jpg"};
  EXPECT_EQ(tk::Arg(tk::List::of(files)).obj().to_strings(), files);
  // The outer list has two elements, {1 2} and {x y}. Taking element 0 and splitting it again
  // gives 1 and 2, so nesting keeps its levels.
  EXPECT_EQ(tk::Arg(tk::list(tk::list(1, 2), "x y")).obj().to_list()[0].to_strings(),
            (std::vector<std::string>{"1", "2"}));
}

TEST_F(TkLayer, TclErrorsBecomeExceptionsWithTclsMessage) {
  try {
    app().call("no_such_command", "x");
    FAIL() << "no exception";
  } catch (const TclError& e) {
    EXPECT_STREQ(e.what(), "invalid command name \"no_such_command\"");
  }
  EXPECT_THROW(root().create("label", "-no-such-option", 1), TclError);
  EXPECT_THROW(app().call("expr", "1 +"), TclError);
  // The whole text has to be a number; a leading 12 is not enough, unlike with atoi.
  EXPECT_THROW(tk::Obj::string("12x").to_int(), TclError);
  // A widget that was never created fails loudly instead of crashing.
  tk::Widget never;
  EXPECT_THROW(never.configure("-text", "x"), TclError);
  EXPECT_THROW(never.create("label"), TclError);
  EXPECT_FALSE(never.exists());
  EXPECT_EQ(app().call("expr", "6*7").to_int(), 42);
  // The earlier errors leave the interpreter usable. The divisor is written 4.0 because Tcl
  // divides integers as integers, and 1/4 would give 0.
  EXPECT_DOUBLE_EQ(app().call("expr", "1/4.0").to_double(), 0.25);
  EXPECT_TRUE(app().call("expr", "2 > 1").to_bool());
}

// A child is created under the name asked for; with no name it gets a fresh one of its own, as
// create() gives it, so two such children never collide.
TEST_F(TkLayer, NamedChildrenAndChildrenWithoutAName) {
  const tk::Widget named = root().create_named("frame", "panel", "-width", 5);
  // The root's own path is already a dot, so its child is .panel; joining parent, dot and name
  // without a special case would give ..panel.
  EXPECT_EQ(named.path(), ".panel");
  EXPECT_EQ(tcl("winfo", "class", named), "Frame");
  const tk::Widget first = root().create_named("label", "", "-text", "a");
  const tk::Widget second = root().create_named("label", "");
  EXPECT_TRUE(first.exists());
  EXPECT_TRUE(second.exists());
  EXPECT_NE(first.path(), second.path());
  EXPECT_EQ(first.cget_str("-text"), "a");
}

TEST_F(TkLayer, RootClassIsTk) { EXPECT_EQ(tcl("winfo", "class", "."), "Tk"); }

// ---- The harness itself ------------------------------------------------------------

TEST_F(TkLayer, DialogStubsRecordCallsAndReturnQueuedAnswers) {
  // Answers are queued per dialog command. When a queue is empty the stub falls back to a default:
  // an empty string for the file dialogs, which is how Tk reports a cancel, and ok for the message
  // box.
  dialogs().answer("tk_getOpenFile", "/tmp/a b/[x].png");
  dialogs().answer("tk_messageBox", "yes");
  EXPECT_EQ(tcl("tk_getOpenFile", "-title", "Pilih {Gambar}", "-filetypes",
                tk::list(tk::list("Gambar", "*.png *.jpg"))),
            "/tmp/a b/[x].png");
  EXPECT_EQ(tcl("tk_getOpenFile"), "");  // queue empty: cancelled
  EXPECT_EQ(tcl("tk_getSaveFile", "-initialfile", "x.jpg"), "");
  EXPECT_EQ(tcl("tk_messageBox", "-title", "Tersimpan", "-message", "ok?"), "yes");
  EXPECT_EQ(tcl("tk_messageBox", "-title", "Error"), "ok");

  auto open = dialogs().calls("tk_getOpenFile");
  ASSERT_EQ(open.size(), 2u);
  EXPECT_EQ(DialogStubs::option(open[0], "-title"), "Pilih {Gambar}");
  EXPECT_EQ(DialogStubs::option(open[0], "-filetypes"), "{Gambar {*.png *.jpg}}");
  EXPECT_TRUE(open[1].empty());
  auto boxes = dialogs().calls("tk_messageBox");
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(DialogStubs::option(boxes[1], "-title"), "Error");
  // An option that was not passed reads back as an empty string, so option() cannot tell a missing
  // option from an empty one.
  EXPECT_EQ(DialogStubs::option(boxes[1], "-message"), "");
  EXPECT_TRUE(dialogs().calls("tk_chooseDirectory").empty());
  // The harness points APPDATA at its own folder, and using the dialog stubs must leave nothing
  // behind in it.
  EXPECT_EQ(std::getenv("APPDATA"), appdata().string());
  EXPECT_TRUE(std::filesystem::is_empty(appdata()));
}

// ---- Callbacks -------------------------------------------------------------------

TEST_F(TkLayer, CallbackReceivesFieldsAndSetsTheResult) {
  std::string cmd = app().command([](Call& c) { c.set_result(c.str(0) + "!" + c.str(1)); });
  EXPECT_EQ(tcl(cmd, "copy", "x"), "copy!x");

  tk::Widget frame = root().create("frame", "-width", 50, "-height", 40);
  frame.pack();
  std::vector<std::pair<int, int>> sizes;
  // Fields arrive in the order of the list: %w is index 0 and %h is index 1. Realizing the frame
  // may already add sizes, which is why the check below looks at the last entry.
  frame.bind("<Configure>", [&](Call& c) { sizes.emplace_back(c.to_int(0), c.to_int(1)); }, {"%w", "%h"});
  realize(frame);
  app().call("event", "generate", frame, "<Configure>", "-width", 77, "-height", 33);
  ASSERT_FALSE(sizes.empty());
  EXPECT_EQ(sizes.back(), std::make_pair(77, 33));

  // A missing field is an error of that callback only.
  testing::internal::CaptureStderr();
  std::string bad = app().command([](Call& c) { c.str(3); });
  // The command is called with no arguments, so c.str(3) throws inside the callback. The wrapper
  // has to stop that exception there and report it, not pass it back through Tcl to this caller.
  EXPECT_NO_THROW(app().call(bad));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("argument 3 missing"), std::string::npos);
}

TEST_F(TkLayer, ThrowingCallbackReportsToStderrAndTheLoopGoesOn) {
  tk::Widget label = root().create("label");
  label.pack();
  int later = 0;
  label.bind("<<Boom>>", [] { throw std::runtime_error("kaboom from C++"); });
  label.bind("<<TclFails>>", [&] { app().call("error", "nested tcl failure"); });
  realize(label);
  testing::internal::CaptureStderr();
  // Queueing with -when tail makes the handlers fail inside the event loop, not inside this call,
  // which is the case where a failure could end the loop.
  app().call("event", "generate", label, "<<Boom>>", "-when", "tail");
  app().call("event", "generate", label, "<<TclFails>>", "-when", "tail");
  app().eval_literal("after 0 {error {plain tcl handler failed}}");
  app().after(5, [&] { ++later; });
  bool ran = pump_until([&] { return later == 1; });
  // Tcl reports background errors from an idle handler, so pump a little past the timer before the
  // capture ends.
  pump_for(20ms);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(ran);
  EXPECT_NE(err.find("kaboom from C++"), std::string::npos) << err;
  EXPECT_NE(err.find("nested tcl failure"), std::string::npos) << err;
  EXPECT_NE(err.find("plain tcl handler failed"), std::string::npos) << err;
  // No error dialog popped up.
  EXPECT_EQ(tcl("winfo", "children", "."), label.path());
}

TEST_F(TkLayer, CallbackIsFreedWithItsWidget) {
  auto token = std::make_shared<int>(0);
  tk::Widget frame = root().create("frame");
  tk::Widget button = frame.create("button");
  std::string bound = button.bind("<Enter>", [token] {});
  std::string cmd = button.callback([token] {});
  button.configure("-command", cmd);
  // The local pointer and the copy in each of the two registered callables make 3. A drop to 1
  // after destroy() therefore means that both callables were freed.
  EXPECT_EQ(token.use_count(), 3);
  EXPECT_TRUE(command_exists(app(), bound));

  frame.destroy();  // destroys the button with it
  EXPECT_EQ(token.use_count(), 1);
  EXPECT_FALSE(command_exists(app(), bound));
  EXPECT_FALSE(command_exists(app(), cmd));
}

TEST_F(TkLayer, RebindingFreesTheReplacedCallback) {
  auto first = std::make_shared<int>(0);
  auto second = std::make_shared<int>(0);
  tk::Widget label = root().create("label");
  label.bind("<Enter>", [first] {});
  label.bind("<Enter>", [second] {});
  // The replaced callable goes at the moment of rebinding; if it stayed until the widget died, a
  // widget that is bound again and again would pile them up.
  EXPECT_EQ(first.use_count(), 1);
  EXPECT_EQ(second.use_count(), 2);
  // Adding keeps the earlier one; unbinding frees both.
  auto third = std::make_shared<int>(0);
  label.bind(
      "<Enter>", [third] {}, /*add=*/true);
  EXPECT_EQ(second.use_count(), 2);
  EXPECT_EQ(third.use_count(), 2);
  // One unbind clears the whole script of the event, so both callables joined in it have to be
  // released together.
  app().unbind(label.path(), "<Enter>");
  EXPECT_EQ(second.use_count(), 1);
  EXPECT_EQ(third.use_count(), 1);
  EXPECT_EQ(tcl("bind", label, "<Enter>"), "");
}

TEST_F(TkLayer, CallbackMayDestroyItsOwnWidgetOrRebindItself) {
  tk::Widget button = root().create("button");
  auto token = std::make_shared<int>(0);
  bool after_destroy_ran = false;
  // Reading the captured token after destroy() needs the callable to stay alive until it returns,
  // although its widget and Tcl command are already gone. Once the invoke is over nothing may keep
  // it, so the count has to be back at 1.
  button.configure("-command", button.callback([button, token, &after_destroy_ran] {
    button.destroy();  // frees this very callback while it runs
    after_destroy_ran = *token == 0;
  }));
  app().call(button, "invoke");
  EXPECT_TRUE(after_destroy_ran);
  EXPECT_EQ(token.use_count(), 1);

  tk::Widget label = root().create("label");
  int runs = 0;
  // Declared before it is assigned so that the lambda can capture it by reference and bind itself
  // again. The second event counts only if the new binding made during the first run is in force.
  std::function<void()> rebind;
  rebind = [&] {
    ++runs;
    label.bind("<<Again>>", rebind);
  };
  label.bind("<<Again>>", rebind);
  realize(label);
  app().call("event", "generate", label, "<<Again>>");
  app().call("event", "generate", label, "<<Again>>");
  EXPECT_EQ(runs, 2);
}

// ---- Timers ----------------------------------------------------------------------

TEST_F(TkLayer, TimersRunOnceAndAreListedByAfterInfo) {
  int fired = 0, idle = 0, cancelled = 0;
  tk::Timer t = app().after(10, [&] { ++fired; });
  tk::Timer i = app().after_idle([&] { ++idle; });
  tk::Timer c = app().after(10, [&] { ++cancelled; });
  std::vector<std::string> pending = app().call("after", "info").to_strings();
  // A pending job is visible in two places: after info lists its id, and its callback command
  // exists. Cancelling or firing it must clear both, or commands would pile up in the interpreter.
  for (const tk::Timer* job : {&t, &i, &c}) {
    EXPECT_NE(std::find(pending.begin(), pending.end(), job->id), pending.end()) << job->id;
    EXPECT_TRUE(command_exists(app(), job->command));
  }

  app().cancel(c);
  pending = app().call("after", "info").to_strings();
  EXPECT_EQ(std::find(pending.begin(), pending.end(), c.id), pending.end());
  EXPECT_FALSE(command_exists(app(), c.command));

  ASSERT_TRUE(pump_until([&] { return fired == 1 && idle == 1; }));
  // Three times the 10 ms delay, enough for a cancelled job or a second firing to show itself.
  pump_for(30ms);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(idle, 1);
  EXPECT_EQ(cancelled, 0);
  EXPECT_FALSE(command_exists(app(), t.command));
  EXPECT_FALSE(command_exists(app(), i.command));

  // Cancelling a fired, an already cancelled, an empty or a foreign handle is harmless.
  app().cancel(t);
  app().cancel(c);
  app().cancel(tk::Timer{});
  app().cancel(tk::Timer{"after#999999", "::kavro::cb999999999"});
}

TEST_F(TkLayer, TimerCallbackMayCancelOrRescheduleItself) {
  int runs = 0;
  tk::Timer self;
  self = app().after(1, [&] {
    ++runs;
    app().cancel(self);  // already firing: harmless
    if (runs < 3) self = app().after(1, [&] { ++runs; });
  });
  // The first run counts 1 and schedules a lambda that counts once more without scheduling again,
  // so 2 is the final value.
  ASSERT_TRUE(pump_until([&] { return runs == 2; }));
}

// Whether `after info` still lists the job.
bool is_pending(tk::Interp& in, const std::string& id) {
  const std::vector<std::string> pending = in.call("after", "info").to_strings();
  return std::find(pending.begin(), pending.end(), id) != pending.end();
}

// Pumps until a plain timer scheduled after the jobs under test has run and the idle queue is
// empty: Tcl runs due timers in order, so every earlier job still going to run has run by then.
void run_timers_due_within(tk::Interp& in, int ms) {
  // The marker's delay must not be shorter than that of the jobs under test (callers use 5 ms
  // against 1 ms), or it could run before them.
  bool done = false;
  in.after(ms, [&] { done = true; });
  ASSERT_TRUE(in.pump_until([&] { return done; }, 5s));
  in.update();
}

TEST_F(TkLayer, ScopedTimerCancelsWhenDestroyedOrReplaced) {
  struct Case {
    const char* name;
    bool idle;
  };
  for (const Case c : {Case{"after", false}, Case{"idle", true}}) {
    SCOPED_TRACE(c.name);
    // Builds a timed or an idle job depending on the row, so both kinds pass the same checks. The
    // counter is captured by reference and has to outlive the job.
    auto start = [&](int& count) {
      return c.idle ? app().schedule_idle([&count] { ++count; }) : app().schedule(1, [&count] { ++count; });
    };
    int destroyed = 0, replaced = 0, replacement = 0, cancelled = 0;
    tk::Timer gone;
    {
      const tk::ScopedTimer t = start(destroyed);
      ASSERT_TRUE(t);
      // Copied out because the id and command are checked after the ScopedTimer itself has gone.
      gone = t.handle();
      EXPECT_TRUE(is_pending(app(), gone.id));
    }
    EXPECT_FALSE(is_pending(app(), gone.id));
    EXPECT_FALSE(command_exists(app(), gone.command));

    tk::ScopedTimer r = start(replaced);
    const tk::Timer first = r.handle();
    // Assignment has to cancel the job held so far before taking the new one; otherwise both would
    // run and replaced would end at 1.
    r = start(replacement);
    EXPECT_FALSE(is_pending(app(), first.id));
    EXPECT_FALSE(command_exists(app(), first.command));
    EXPECT_TRUE(is_pending(app(), r.handle().id));

    tk::ScopedTimer k = start(cancelled);
    k.cancel();
    EXPECT_FALSE(k);
    k.cancel();  // twice: harmless

    run_timers_due_within(app(), 5);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(replaced, 0);
    EXPECT_EQ(replacement, 1);
    EXPECT_EQ(cancelled, 0);
    // Once run the handle is empty, and dropping it cancels nothing else.
    EXPECT_FALSE(r);
    EXPECT_TRUE(r.handle().id.empty());
  }
}

TEST_F(TkLayer, MovedScopedTimerRunsOnceThroughItsLastOwner) {
  int runs = 0;
  tk::ScopedTimer a = app().schedule(1, [&] { ++runs; });
  const std::string id = a.handle().id;
  // Ownership passes from a to b to c while the Tcl id stays the same: a move hands over the job
  // without scheduling it again, and the handle left behind must not cancel it.
  tk::ScopedTimer b(std::move(a));
  tk::ScopedTimer c;
  c = std::move(b);
  EXPECT_FALSE(a);  // NOLINT(bugprone-use-after-move): a moved-from handle is empty
  EXPECT_FALSE(b);  // NOLINT(bugprone-use-after-move)
  ASSERT_TRUE(c);
  EXPECT_EQ(c.handle().id, id);
  {
    // The moved-from handles going away leave the job alone.
    const tk::ScopedTimer drop_a = std::move(a);
    const tk::ScopedTimer drop_b = std::move(b);
  }
  EXPECT_TRUE(is_pending(app(), id));
  run_timers_due_within(app(), 5);
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(c);
}

TEST_F(TkLayer, ScopedTimerCallbackMayScheduleIntoItsOwnHandle) {
  int runs = 0;
  tk::ScopedTimer self;
  // The handle is emptied before the callable starts, so assigning to it from inside stores a new
  // job and does not cancel the running one. Runs 1 and 2 schedule again, and run 3 stops.
  std::function<void()> again = [&] {
    ++runs;
    EXPECT_FALSE(self);  // the running job no longer counts as pending
    if (runs < 3) self = app().schedule(1, again);
  };
  self = app().schedule(1, again);
  ASSERT_TRUE(pump_until([&] { return runs == 3; }));
  run_timers_due_within(app(), 5);
  EXPECT_EQ(runs, 3);
  EXPECT_FALSE(self);
}

TEST_F(TkLayer, ScopedTimerMayOutliveItsInterpreter) {
  auto token = std::make_shared<int>(0);
  tk::ScopedTimer survivor;
  {
    tk::Interp other;
    // A delay of 100 seconds keeps the job pending until the interpreter is destroyed, so it is
    // teardown that frees the token and not a firing.
    survivor = other.schedule(100000, [token] {});
    EXPECT_TRUE(survivor);
    EXPECT_GT(token.use_count(), 1);
  }
  // The interpreter freed the callable; the handle knows it has nothing left to cancel.
  EXPECT_EQ(token.use_count(), 1);
  EXPECT_FALSE(survivor);
  survivor.cancel();
  survivor = app().schedule(100000, [] {});  // replacing it touches only the live interpreter
  EXPECT_TRUE(survivor);
}

// ---- Posting from other threads ---------------------------------------------------

TEST_F(TkLayer, PostsFromWorkersRunOnTheUiThread) {
  const std::thread::id ui = std::this_thread::get_id();
  std::atomic<int> off_ui{0};
  int ran = 0;
  tk::Poster poster = app().poster();
  std::vector<std::thread> workers;
  workers.reserve(4);
  for (int w = 0; w < 4; ++w) {
    // Each worker takes its own copy of the poster. The counter ran can be a plain int because
    // posted callables change it on the UI thread; off_ui would count any that ran elsewhere. Four
    // workers with 50 posts each give the 200 awaited below.
    workers.emplace_back([&, poster] {
      for (int k = 0; k < 50; ++k) {
        poster.post([&, ui] {
          if (std::this_thread::get_id() != ui) ++off_ui;
          ++ran;
        });
      }
    });
  }
  // Nothing is pumped until the workers have ended, so post() must queue and return at once. If it
  // waited for the callable to run, this join would never finish.
  for (std::thread& t : workers) t.join();
  EXPECT_TRUE(pump_until([&] { return ran == 200; }));
  EXPECT_EQ(off_ui.load(), 0);

  // A throwing post is reported and the next one still runs.
  testing::internal::CaptureStderr();
  // Joining here puts the failing post in the queue ahead of the next one, so the second shows
  // that delivery continues after the exception.
  std::thread([poster] { poster.post([] { throw std::runtime_error("posted failure"); }); }).join();
  bool next = false;
  std::thread([poster, &next] { poster.post([&next] { next = true; }); }).join();
  EXPECT_TRUE(pump_until([&] { return next; }));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("posted failure"), std::string::npos);
}

TEST_F(TkLayer, PostsAfterTheInterpreterOrWindowIsGoneAreDropped) {
  auto token = std::make_shared<int>(0);
  bool ran = false;
  tk::Poster poster;
  {
    tk::Interp other;
    poster = other.poster();
    // Queued but never processed before the interpreter goes: dropped and freed.
    std::thread([&] { EXPECT_TRUE(poster.post([token, &ran] { ran = true; })); }).join();
    // One reference is the local and the other sits in the queued callable, which has not been
    // delivered.
    EXPECT_EQ(token.use_count(), 2);
  }
  EXPECT_EQ(token.use_count(), 1);
  std::thread([&] { EXPECT_FALSE(poster.post([token, &ran] { ran = true; })); }).join();
  // A refused post must not keep the callable, or whatever it captured would live on with no loop
  // to run it.
  EXPECT_EQ(token.use_count(), 1);
  pump_for(20ms);
  EXPECT_FALSE(ran);

  // Main window destroyed, interpreter still there.
  tk::Interp other;
  tk::Poster p2 = other.poster();
  // Only the window goes here, while the Interp object lives on; posting has to be refused in this
  // state too.
  other.call("destroy", ".");
  EXPECT_FALSE(other.has_main_window());
  std::thread([&] { EXPECT_FALSE(p2.post([token, &ran] { ran = true; })); }).join();
  pump_for(20ms);
  EXPECT_FALSE(ran);
  EXPECT_EQ(token.use_count(), 1);
}

// ---- Event loop and interpreters ---------------------------------------------------

TEST_F(TkLayer, MainloopReturnsWhenItsRootIsDestroyed) {
  {
    tk::Interp other;
    other.after(20, [&] { other.call("destroy", "."); });
    // The loop has to end when this interpreter's own window goes, even though the fixture's main
    // window is still open.
    other.mainloop();
    EXPECT_FALSE(other.has_main_window());
  }
  // A post from a worker wakes a loop that is blocked waiting for events.
  tk::Interp other;
  other.update();
  // The poster is made on this thread, as the lambda is built. The worker touches the interpreter
  // only through it, and the posted callable uses it on the UI thread. The 50 ms pause gives
  // mainloop() time to start waiting.
  std::thread worker([p = other.poster(), &other] {
    std::this_thread::sleep_for(50ms);
    p.post([&other] { other.call("destroy", "."); });
  });
  other.mainloop();
  worker.join();
  EXPECT_FALSE(other.has_main_window());
  EXPECT_TRUE(app().has_main_window());
}

TEST_F(TkLayer, InterpretersCanBeCreatedAndDestroyedRepeatedly) {
  for (int round = 0; round < 3; ++round) {
    auto token = std::make_shared<int>(round);
    {
      tk::Interp other;
      tk::Widget b = tk::root(other).create("button", "-text", "x");
      b.pack();
      b.bind("<Enter>", [token] {});
      other.after(100000, [token] {});
      other.command([token] {});
      tk::StringVar v(other, "value");
      tk::Photo p = tk::Photo::blank(other, 4, 4);
      other.update();
      EXPECT_GT(token.use_count(), 1);
      // v and p outlive the interpreter: their destructors must not touch it.
      static std::vector<std::pair<tk::StringVar, tk::Photo>> survivors;
      // The static list keeps copies from all rounds until the program exits, so each variable and
      // photo is released long after its interpreter.
      survivors.emplace_back(v, p);
    }
    EXPECT_EQ(token.use_count(), 1) << "round " << round;
  }
}

TEST_F(TkLayer, DndIsProbedWithoutLoadingAndThenLoads) {
  tk::Interp other;
  ASSERT_TRUE(other.dnd_available());
  // Tcl's package present fails for a package that is not loaded, so catch gives 1 here: the probe
  // only looked. After load_dnd() the same script gives 0.
  EXPECT_TRUE(other.eval_literal("catch {package present tkdnd}").to_bool());
  ASSERT_TRUE(other.load_dnd());
  EXPECT_FALSE(other.eval_literal("catch {package present tkdnd}").to_bool());
  EXPECT_NO_THROW(other.call("tkdnd::drop_target", "register", ".", "DND_Files"));
}

// ---- Variables -------------------------------------------------------------------

TEST_F(TkLayer, IntVarTruncatesRealValues) {
  tk::IntVar v(app(), 5);
  EXPECT_EQ(v.get(), 5);
  // Real values are cut toward zero: 57.9 gives 57 and -57.9 gives -57, where rounding down would
  // give -58. Tcl's other number forms count too, such as hexadecimal 0x10 for 16 and 1e2 for 100.
  struct Case {
    const char* text;
    int expected;
  } cases[] = {{"57.3", 57}, {"57.9", 57}, {"-57.9", -57}, {"0x10", 16}, {" 12 ", 12}, {"1e2", 100}};
  for (const Case& c : cases) {
    app().set_var(v.name(), c.text);
    EXPECT_EQ(v.get(), c.expected) << c.text;
  }
  // 1e99 parses as a real but does not fit an int, and nan has no integer value. Both must throw,
  // since converting them in C++ would be undefined behaviour.
  for (const char* bad : {"", "abc", "1e99", "nan"}) {
    app().set_var(v.name(), bad);
    EXPECT_THROW(v.get(), TclError) << bad;
  }
}

TEST_F(TkLayer, VariablesAreSharedWithWidgetsAndUnsetWithTheLastCopy) {
  std::string name;
  {
    tk::StringVar s(app(), "JPEG");
    name = s.name();
    // Passing the variable as an option hands Tk its name, so the entry and s work on one Tcl
    // variable and an edit on either side shows on the other.
    tk::Widget entry = root().create("entry", "-textvariable", s);
    EXPECT_EQ(tcl(entry, "get"), "JPEG");
    app().call(entry, "delete", 0, "end");
    app().call(entry, "insert", 0, "P N[G]");
    EXPECT_EQ(s.get(), "P N[G]");
    // A copy refers to the same Tcl variable and is no snapshot, so setting it changes what s
    // returns.
    tk::StringVar copy = s;
    copy.set("x");
    EXPECT_EQ(s.get(), "x");

    tk::DoubleVar d(app(), 0.5);
    EXPECT_DOUBLE_EQ(d.get(), 0.5);
    tk::BoolVar b(app(), true);
    EXPECT_TRUE(b.get());
    entry.destroy();  // an entry would bring its variable back when it is unset
  }
  EXPECT_EQ(tcl("info", "exists", name), "0");
}

// ---- Photos ----------------------------------------------------------------------

TEST_F(TkLayer, PhotoIsDeletedWhenTheLastHolderGoes) {
  auto names = [&] { return app().call("image", "names").to_strings(); };
  auto has = [&](const std::string& n) {
    auto v = names();
    return std::find(v.begin(), v.end(), n) != v.end();
  };
  const std::uint8_t rgb_px[] = {255, 0, 0, 0, 0, 255};
  // Two RGBA pixels: opaque green, then a grey with alpha 0, which has to come out as transparent.
  const std::uint8_t rgba_px[] = {0, 255, 0, 255, 9, 9, 9, 0};
  std::string name;
  {
    tk::Photo p = tk::Photo::from_pixels(app(), 2, 1, 3, rgb_px);
    name = p.name();
    EXPECT_TRUE(has(name));
    EXPECT_EQ(p.width(), 2);
    EXPECT_EQ(p.height(), 1);
    EXPECT_EQ(tcl(p, "get", 0, 0), "255 0 0");
    EXPECT_EQ(tcl(p, "get", 1, 0), "0 0 255");
    {
      tk::Photo copy = p;
      tk::Widget label = root().create("label", "-image", copy);
      EXPECT_EQ(label.cget_str("-image"), name);
    }
    EXPECT_TRUE(has(name));

    p.put(2, 1, 4, rgba_px);
    EXPECT_EQ(tcl(p, "get", 0, 0), "0 255 0");
    EXPECT_EQ(tcl(p, "transparency", "get", 1, 0), "1");
    EXPECT_EQ(tcl(p, "transparency", "get", 0, 0), "0");

    // Padded rows.
    const std::uint8_t padded[] = {1, 2, 3, 0xEE, 4, 5, 6, 0xEE};
    // One pixel wide, two rows, 3 channels, 4 bytes per row: row 1 starts at offset 4, giving 4 5
    // 6. Without the row length it would start at offset 3 and read the filler byte as red.
    p.put(1, 2, 3, padded, 4);
    EXPECT_EQ(tcl(p, "get", 0, 1), "4 5 6");
    EXPECT_THROW(p.put(1, 1, 2, padded), TclError);
  }
  // The label made above still exists and names this image, yet the image is gone. A widget does
  // not count as a holder, so C++ code must keep a Photo for as long as it is displayed.
  EXPECT_FALSE(has(name));
}

// ---- Modal helper ----------------------------------------------------------------

TEST_F(TkLayer, ModalGrabsOnFirstMapWhenNotYetViewable) {
  tk::Widget top = root().create("toplevel");
  top.create("label", "-text", "dialog").pack();
  // Tk refuses a grab on a window that is not viewable. False here means that the grab waits for
  // the first map, not that it failed; the transient link to the parent is set right away.
  EXPECT_FALSE(tk::make_modal(top, root()));  // not mapped yet: no grab now, no throw
  EXPECT_EQ(tcl("grab", "current"), "");
  EXPECT_EQ(tcl("wm", "transient", top), ".");
  ASSERT_TRUE(wait_viewable(top));
  EXPECT_TRUE(pump_until([&] { return tcl("grab", "current") == top.path(); }));
  EXPECT_EQ(tcl("grab", "status", top), "local");
}

TEST_F(TkLayer, ModalGrabsAtOnceWhenViewableAndNeverThrows) {
  tk::Widget top = root().create("toplevel");
  ASSERT_TRUE(wait_viewable(top));
  EXPECT_TRUE(tk::make_modal(top, root()));
  EXPECT_EQ(tcl("grab", "current"), top.path());
  // Released so that the final check for no grab at all depends only on the window below.
  app().call("grab", "release", top);

  // A window destroyed before it was ever mapped, and a bad parent: no exception.
  tk::Widget gone = root().create("toplevel");
  // Two failures in one call: the parent path does not exist, and the window is destroyed while
  // its grab is still waiting for the first map.
  EXPECT_NO_THROW(tk::make_modal(gone, tk::Widget(app(), ".nope")));
  gone.destroy();
  pump_for(20ms);
  EXPECT_EQ(tcl("grab", "current"), "");
}

// ---- Option defaults and the wheel -------------------------------------------------

TEST_F(TkLayer, WidgetDefaultsApplyOnlyWhereTheCodeSetsNothing) {
  // The defaults go into Tk's option database, which a widget reads when it is created and only
  // for options not given. They must be installed before the widgets they should affect.
  tk::install_widget_defaults(app(), {"#313244", "#cdd6f4", "#a21caf", "#ffffff", "#cdd6f4"});
  tk::Widget plain = root().create("button");
  EXPECT_EQ(plain.cget_str("-highlightthickness"), "0");
  EXPECT_EQ(plain.cget_str("-activebackground"), "#313244");
  EXPECT_EQ(plain.cget_str("-activeforeground"), "#cdd6f4");
  tk::Widget entry = root().create("entry");
  EXPECT_EQ(entry.cget_str("-highlightthickness"), "0");
  EXPECT_EQ(entry.cget_str("-selectbackground"), "#a21caf");
  EXPECT_EQ(entry.cget_str("-insertbackground"), "#cdd6f4");
  EXPECT_EQ(root().create("canvas").cget_str("-highlightthickness"), "0");

  tk::Widget explicit_ = root().create("button", "-highlightthickness", 2, "-activebackground", "#123456");
  EXPECT_EQ(explicit_.cget_str("-highlightthickness"), "2");
  EXPECT_EQ(explicit_.cget_str("-activebackground"), "#123456");

  // Empty values leave the toolkit's default alone.
  app().call("option", "clear");
  // The clear just before removes the first set; otherwise #cdd6f4 would still reach the new entry
  // and the last check would fail. An empty colour must add no entry at all.
  tk::install_widget_defaults(app(), {"#010101", "", "", "", ""});
  tk::Widget later = root().create("entry");
  EXPECT_NE(later.cget_str("-insertbackground"), "");
  EXPECT_NE(later.cget_str("-insertbackground"), "#cdd6f4");
}

TEST_F(TkLayer, WheelReportsWindowsStyleDeltasForBothEventKinds) {
  std::vector<int> deltas;
  std::vector<int> replaced;
  tk::bind_mousewheel(app(), "all", [&](int d) { replaced.push_back(d); });
  // Binding the same tag again replaces the earlier handler, so one wheel step is not handled
  // twice.
  tk::bind_mousewheel(app(), "all", [&](int d) { deltas.push_back(d); });
  tk::Widget label = root().create("label", "-text", "wheel");
  label.pack();
  ASSERT_TRUE(wait_viewable(label));
  app().call("event", "generate", label, "<MouseWheel>", "-delta", 240);
  app().call("event", "generate", label, "<ButtonPress-4>");
  app().call("event", "generate", label, "<ButtonPress-5>");
  app().call("event", "generate", label, "<MouseWheel>", "-delta", -120);
  // Wheel events keep their delta, 240 being two notches of 120. Buttons 4 and 5, which X11 uses
  // for the wheel, become 120 and -120, so a handler can treat both kinds alike.
  EXPECT_EQ(deltas, (std::vector<int>{240, 120, -120, -120}));
  EXPECT_TRUE(replaced.empty());
}

}  // namespace
}  // namespace kavro::test
