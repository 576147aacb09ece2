/*
 * Runs GUI tests against one Tk interpreter that is kept between tests and cleaned after each.
 * SetUp redirects APPDATA, fetches the interpreter and installs the dialog stubs; TearDown puts
 * the root and the environment back, or drops the interpreter when that fails. Captures read the
 * pixels back from the X server, so tests can judge what was really drawn. The main() here sets up
 * the fonts first and destroys the interpreter last.
 */
#include "harness.h"

#include <X11/Xutil.h>
#include <tcl.h>
#include <tk.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>

#include "platform/fonts.h"

namespace kavro::test {
namespace {

// Null until the first shared_interp() call, and again after reset_shared_interp().
std::unique_ptr<tk::Interp> g_interp;

// State of the root as a new interpreter has it, restored after every test.
struct RootDefaults {
  // Pairs of event sequence and script, read from the "all" tag.
  std::vector<std::pair<std::string, std::string>> all_bindings;
  std::string background;
  std::string scaling;
};
std::optional<RootDefaults> g_defaults;

// The aliases replace Tk's four dialog commands with one proc that gets the dialog's name as its
// first argument. Answers form a queue per dialog: after queueing a and b, the first call returns
// a, the second b, and the third the default.
constexpr std::string_view kStubScript = R"tcl(
namespace eval ::kavro_test {
  variable calls [dict create]
  variable answers [dict create]
  variable defaults [dict create tk_getOpenFile {} tk_getSaveFile {} tk_chooseDirectory {} tk_messageBox ok]
}
proc ::kavro_test::dialog {name args} {
  variable calls
  variable answers
  variable defaults
  dict lappend calls $name $args
  if {[dict exists $answers $name] && [llength [dict get $answers $name]] > 0} {
    set queue [dict get $answers $name]
    dict set answers $name [lrange $queue 1 end]
    return [lindex $queue 0]
  }
  return [dict get $defaults $name]
}
proc ::kavro_test::answer {name value} {
  variable answers
  dict lappend answers $name $value
}
proc ::kavro_test::calls {name} {
  variable calls
  if {[dict exists $calls $name]} {return [dict get $calls $name]}
  return {}
}
proc ::kavro_test::reset {} {
  variable calls
  variable answers
  set calls [dict create]
  set answers [dict create]
}
foreach name {tk_getOpenFile tk_getSaveFile tk_chooseDirectory tk_messageBox} {
  interp alias {} ::$name {} ::kavro_test::dialog $name
}
)tcl";

// Must run before a test touches the interpreter, since whatever it finds here is what
// restore_root() brings back.
void remember_defaults(tk::Interp& in) {
  RootDefaults d;
  for (const std::string& seq : in.call("bind", "all").to_strings()) {
    d.all_bindings.emplace_back(seq, in.call("bind", "all", seq).str());
  }
  d.background = in.call(".", "cget", "-background").str();
  d.scaling = in.call("tk", "scaling").str();
  g_defaults = d;
}

// Brings a used root back to its starting state. Bindings go first, and the saved ones return
// after the cleanup, because the loop below also removes those Tk itself had put on "all".
void restore_root(tk::Interp& in) {
  // Bindings of the tests on the root and on "all", with the callbacks they hold.
  for (const char* tag : {".", "all"}) {
    for (const std::string& seq : in.call("bind", tag).to_strings()) in.unbind(tag, seq);
  }
  // Grabs are released before the children die. The catch around each step lets the loop go on
  // when a window or job has already vanished, for instance because destroying another one removed
  // it.
  in.eval_literal(
      "foreach w [grab current] {catch {grab release $w}}\n"
      "foreach w [winfo children .] {catch {destroy $w}}\n"
      "foreach id [after info] {catch {after cancel $id}}\n"
      "option clear\n"
      "wm title . tk\n"
      "wm minsize . 1 1\n"
      "wm geometry . {}\n"
      "wm protocol . WM_DELETE_WINDOW {}\n"
      "wm attributes . -topmost 0\n");
  if (g_defaults) {
    for (const auto& [seq, script] : g_defaults->all_bindings) in.call("bind", "all", seq, script);
    in.call(".", "configure", "-background", g_defaults->background);
    in.call("tk", "scaling", g_defaults->scaling);
  }
  // Handles the events and idle work the cleanup caused, so they don't spill into the next test.
  in.call("update");
}

}  // namespace

tk::Interp& shared_interp() {
  // A test may have destroyed the root; an interpreter without its main window can't be used
  // again, so it is replaced here.
  if (g_interp && !g_interp->has_main_window()) g_interp.reset();
  if (!g_interp) {
    g_interp = std::make_unique<tk::Interp>();
    remember_defaults(*g_interp);
  }
  return *g_interp;
}

void reset_shared_interp() { g_interp.reset(); }

// ---- Dialog stubs ----------------------------------------------------------------

void DialogStubs::install() const { interp_->eval_literal(kStubScript); }

void DialogStubs::reset() const { interp_->call("::kavro_test::reset"); }

void DialogStubs::answer(std::string_view dialog, std::string_view value) const {
  interp_->call("::kavro_test::answer", dialog, value);
}

// Each recorded call is itself a Tcl list, so the result is unpacked in two levels: calls, then
// arguments.
std::vector<std::vector<std::string>> DialogStubs::calls(std::string_view dialog) const {
  std::vector<std::vector<std::string>> out;
  for (const tk::Obj& c : interp_->call("::kavro_test::calls", dialog).to_list()) {
    out.push_back(c.to_strings());
  }
  return out;
}

std::string DialogStubs::option(const std::vector<std::string>& call, std::string_view name) {
  // Steps over name and value pairs, so a value that happens to look like an option name isn't
  // matched. A trailing name without a value is ignored.
  for (size_t i = 0; i + 1 < call.size(); i += 2) {
    if (call[i] == name) return call[i + 1];
  }
  return {};
}

// ---- Pixels ----------------------------------------------------------------------

int Capture::count_other_than(std::uint32_t color) const {
  int n = 0;
  for (std::uint32_t p : pixels) n += p != color;
  return n;
}

// Rows are scanned from the top, so the first hit fixes y0 and the latest hit is y1, while x needs
// comparing in both directions. Both corners are inclusive: a single pixel at (3, 5) gives {3, 5,
// 3, 5}.
std::array<int, 4> Capture::ink_box(std::uint32_t color) const {
  std::array<int, 4> box{-1, -1, -1, -1};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (at(x, y) == color) continue;
      if (box[0] < 0 || x < box[0]) box[0] = x;
      if (box[1] < 0) box[1] = y;
      if (x > box[2]) box[2] = x;
      box[3] = y;
    }
  }
  return box;
}

void Capture::save_ppm(const std::filesystem::path& file) const {
  std::ofstream out(file, std::ios::binary);
  out << "P6\n" << width << " " << height << "\n255\n";
  for (std::uint32_t p : pixels) {
    const char bytes[3] = {static_cast<char>((p >> 16) & 0xff), static_cast<char>((p >> 8) & 0xff),
                           static_cast<char>(p & 0xff)};
    out.write(bytes, 3);
  }
}

namespace {

// Counts the zero bits below the mask: 0xff00 gives 8. The test for a zero mask keeps the loop
// from running forever.
int mask_shift(unsigned long mask) {
  int s = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++s;
  }
  return s;
}

// Scales a channel of whatever depth the visual has to 0..255. With the 5-bit mask 0xf800, a raw
// value of 16 becomes 16 * 255 / 31 = 131, and 31 becomes 255.
std::uint32_t channel(unsigned long pixel, unsigned long mask) {
  if (!mask) return 0;
  unsigned long v = (pixel & mask) >> mask_shift(mask);
  unsigned long max = mask >> mask_shift(mask);
  return static_cast<std::uint32_t>(v * 255 / max);
}

}  // namespace

Capture capture(const tk::Widget& widget) {
  tk::Interp& in = widget.interp();
  // Lets Tk finish layout and drawing, so that the size and the pixels read below are current.
  in.call("update");
  Tk_Window main = Tk_MainWindow(in.raw());
  Tk_Window win = Tk_NameToWindow(in.raw(), widget.path().c_str(), main);
  if (!win) throw tk::TclError("no window " + widget.path());
  Display* display = Tk_Display(win);
  // Waits until the server has carried out the drawing requests that Xlib still held in its
  // buffer.
  XSync(display, False);
  Capture c;
  c.width = Tk_Width(win);
  c.height = Tk_Height(win);
  // X refuses to read a window that isn't viewable, so callers should first wait for the widget
  // with wait_viewable().
  XImage* image = XGetImage(display, Tk_WindowId(win), 0, 0, static_cast<unsigned>(c.width),
                            static_cast<unsigned>(c.height), AllPlanes, ZPixmap);
  if (!image) throw tk::TclError("XGetImage failed for " + widget.path());
  Visual* visual = Tk_Visual(win);
  c.pixels.reserve(static_cast<size_t>(c.width) * c.height);
  for (int y = 0; y < c.height; ++y) {
    for (int x = 0; x < c.width; ++x) {
      unsigned long p = XGetPixel(image, x, y);
      c.pixels.push_back(channel(p, visual->red_mask) << 16 | channel(p, visual->green_mask) << 8 |
                         channel(p, visual->blue_mask));
    }
  }
  XDestroyImage(image);
  return c;
}

// The leading # is optional. Text that doesn't start with a hex number makes std::stoul throw.
std::uint32_t rgb(std::string_view hex) {
  if (!hex.empty() && hex[0] == '#') hex.remove_prefix(1);
  return static_cast<std::uint32_t>(std::stoul(std::string(hex), nullptr, 16));
}

// ---- Fixture ---------------------------------------------------------------------

void GuiTest::SetUp() {
  // Remembers whether the variable existed at all, so TearDown can tell an unset one from an empty
  // one.
  if (const char* a = std::getenv("APPDATA")) {
    had_appdata_ = true;
    old_appdata_ = a;
  }
  appdata_dir_.emplace();
  appdata_ = appdata_dir_->path();
  setenv("APPDATA", appdata_.c_str(), 1);

  interp_ = &shared_interp();
  stubs_ = DialogStubs(*interp_);
  // Installed for each test, because the interpreter may be a new one that still has Tk's real
  // dialogs.
  stubs_.install();
  stubs_.reset();
  // An earlier test may have withdrawn or iconified the root.
  interp_->call("wm", "deiconify", ".");
  interp_->call("raise", ".");
  interp_->call("update");
}

void GuiTest::TearDown() {
  // Asks g_interp and not interp_, which dangles if the test has reset the shared interpreter.
  if (g_interp && g_interp->has_main_window()) {
    try {
      stubs_.reset();
      restore_root(*g_interp);
    } catch (const std::exception& e) {
      // The failure counts against the test that left the root in this state, and dropping the
      // interpreter gives the next test a fresh one.
      ADD_FAILURE() << "restoring the root failed: " << e.what();
      reset_shared_interp();
    }
  }
  appdata_dir_.reset();
  if (had_appdata_) {
    setenv("APPDATA", old_appdata_.c_str(), 1);
  } else {
    unsetenv("APPDATA");
  }
}

bool GuiTest::wait_viewable(const tk::Widget& w, std::chrono::milliseconds timeout) const {
  // Checks exists() first, since asking Tk about a destroyed window is an error.
  bool ok = pump_until([&] { return w.exists() && w.winfo("viewable").to_bool(); }, timeout);
  update();
  return ok;
}

}  // namespace kavro::test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Before any Tk interpreter exists, so Xft reads our fontconfig file.
  kavro::platform::setup_fonts();
  int rc = RUN_ALL_TESTS();
  // Destroys the interpreter while main() still runs, rather than during the destruction of static
  // objects.
  kavro::test::reset_shared_interp();
  return rc;
}
