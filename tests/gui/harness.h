// GUI test harness: in-process Tk under a real X server (Xvfb from `make test`).
//
// One interpreter per test process, shared by the tests of that process (creating Tk
// costs far more than a test). GuiTest::SetUp gives each test a fresh data folder
// (APPDATA points at a new temporary folder), a shown root window and recording dialog
// stubs; TearDown destroys every child of the root, cancels pending `after` jobs, releases
// grabs and restores the root's title, size limits, protocol, bindings and the option
// database. A test that destroys the root (closing the main window) is fine: the next
// test gets a new interpreter. Tests may also create interpreters of their own.
//
// Dialog stubs: tk_getOpenFile, tk_getSaveFile, tk_chooseDirectory and tk_messageBox are
// Tcl procs that record each call's arguments and return answers the test queued
// (default: "" for the file dialogs, "ok" for the message box).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "temp_dir.h"
#include "tk/interp.h"
#include "tk/widget.h"

namespace kavro::test {

using namespace std::chrono_literals;

// The process's shared interpreter, created on first use (fonts are set up before).
tk::Interp& shared_interp();
// Destroys the shared interpreter (the next shared_interp() makes a new one).
void reset_shared_interp();

class DialogStubs {
 public:
  DialogStubs() = default;
  explicit DialogStubs(tk::Interp& interp) : interp_(&interp) {}
  void install() const;
  void reset() const;
  // Queues the answer of the next call of `dialog` ("tk_getOpenFile", ...).
  void answer(std::string_view dialog, std::string_view value) const;
  // Every recorded call of `dialog`: its arguments in order.
  std::vector<std::vector<std::string>> calls(std::string_view dialog) const;
  // The value following `name` in a recorded call ("" when absent).
  static std::string option(const std::vector<std::string>& call, std::string_view name);

 private:
  tk::Interp* interp_ = nullptr;
};

// The pixels of a mapped widget as the X server has them (0xRRGGBB).
struct Capture {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
  // Pixels that differ from `color`.
  int count_other_than(std::uint32_t color) const;
  // Bounding box {x0, y0, x1, y1} of the pixels that differ from `color`; all -1 when none.
  std::array<int, 4> ink_box(std::uint32_t color) const;
  void save_ppm(const std::filesystem::path& file) const;
};
Capture capture(const tk::Widget& widget);
// "#rrggbb" -> 0xRRGGBB
std::uint32_t rgb(std::string_view hex);

class GuiTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  tk::Interp& app() const { return *interp_; }
  tk::Widget root() const { return tk::root(*interp_); }
  const DialogStubs& dialogs() const { return stubs_; }
  // The APPDATA folder of this test (data_dir() is its "KAVROPro").
  const std::filesystem::path& appdata() const { return appdata_; }

  // Runs a Tcl command (one argument per value) and returns its result as text.
  template <class... A>
  std::string tcl(A&&... args) const {
    return interp_->call(std::forward<A>(args)...).str();
  }
  // Processes events until cond() holds or the timeout passes; returns cond(). The default bound
  // is a hang guard only, wide enough for a machine busy with other work.
  bool pump_until(const std::function<bool()>& cond, std::chrono::milliseconds timeout = 30s) const {
    return interp_->pump_until(cond, timeout);
  }
  void pump_for(std::chrono::milliseconds duration) const { interp_->pump_for(duration); }
  // `update`: every pending event and idle job.
  void update() const { interp_->call("update"); }
  // Gives a widget (and its parents) its X window: `event generate` reaches only widgets
  // that have one, which an unmapped widget does not have yet.
  void realize(const tk::Widget& w) const { interp_->call("winfo", "id", w); }
  // Waits until the widget is mapped and drawn.
  bool wait_viewable(const tk::Widget& w, std::chrono::milliseconds timeout = 30s) const;

 private:
  tk::Interp* interp_ = nullptr;
  DialogStubs stubs_;
  std::optional<TempDir> appdata_dir_;
  std::filesystem::path appdata_;
  std::string old_appdata_;
  bool had_appdata_ = false;
};

}  // namespace kavro::test
