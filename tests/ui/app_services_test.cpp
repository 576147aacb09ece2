// The start-up services and the dialogs' actions: the release check's outcomes, the update
// dialog's download states (with a download function the test steps through), the links handed to
// a fake xdg-open, the start-up sequence of a fresh installation over three starts, and a window
// closed while the local server holds its release checks and usage report.
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "../fifo_guard.h"
#include "config/app_config.h"
#include "controllers/kavro_compressor_controller.h"
#include "files.h"
#include "harness.h"
#include "platform/platform.h"
#include "services/kavro_usage.h"
#include "test_server.h"
#include "tk/photo.h"
#include "tk/runner.h"
#include "ui_test_util.h"
#include "util/text_excerpt.h"
#include "views/app_services.h"
#include "views/kavro_responsive_ui.h"

using namespace kavro;
using namespace std::chrono_literals;
using kavro::test::read_file;
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

const json kNewer = {{"version", "1.1.0"},
                     {"url", "https://127.0.0.1:9/files/app-1.1.0.zip"},
                     {"notes", "Perbaikan tema & tata letak."}};

// Records each start as a file of its own: the argument count, then one argument per line.
constexpr const char* kFakeXdgOpen =
    "#!/bin/sh\n"
    "dir=\"$KAVRO_TEST_OPEN_DIR\"\n"
    "{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$dir/.tmp.$$\"\n"
    "mv \"$dir/.tmp.$$\" \"$dir/call.$$\"\n";

// A download the test steps through: the worker waits for a permit, reports `percents`, then
// writes the destination (or throws `error`).
class FakeDownload {
 public:
  struct Call {
    std::string url;
    fs::path destination;
  };
  std::vector<int> percents;
  std::optional<std::string> error;

  // With `stepwise`, the worker also waits for a permit after each percentage it reports.
  bool stepwise = false;

  std::function<fs::path(const std::string&, const fs::path&, const std::function<void(int)>&,
                         const std::function<bool()>&)>
  fn() {
    return [this](const std::string& url, const fs::path& destination,
                  const std::function<void(int)>& progress, const std::function<bool()>& stop) -> fs::path {
      std::vector<int> steps;
      std::optional<std::string> fail;
      bool each = false;
      {
        std::lock_guard lock(mutex_);
        calls_.push_back({url, destination});
        steps = percents;
        fail = error;
        each = stepwise;
      }
      wait_permit(stop);
      for (int p : steps) {
        progress(p);
        if (each) wait_permit(stop);
      }
      finished_.fetch_add(1);
      if (fail) throw std::runtime_error(*fail);
      std::ofstream(destination, std::ios::binary) << "PK";
      return destination;
    };
  }
  void release() {
    std::lock_guard lock(mutex_);
    ++permits_;
    cv_.notify_all();
  }
  std::vector<Call> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  int finished() const { return finished_.load(); }

 private:
  void wait_permit(const std::function<bool()>& stop) {
    std::unique_lock lock(mutex_);
    while (permits_ == 0 && !stop()) cv_.wait_for(lock, 10ms);
    if (permits_ == 0) throw std::runtime_error("stopped");
    --permits_;
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  int permits_ = 0;
  std::vector<Call> calls_;
  std::atomic<int> finished_{0};
};

class ServicesFixture : public test::GuiTest {
 protected:
  const Palette* palette = &AppConfig::DARK;
  tk::Photo icon;
  std::unique_ptr<tk::Runner> runner;
  std::unique_ptr<AppServices> services;
  // The runners of the windows a test starts, one per window; they outlive the windows.
  std::vector<std::unique_ptr<tk::Runner>> window_runners;
  fs::path downloads, open_dir;
  // Whom the real services trust for a server's certificate.
  HttpTrust trust;

  void SetUp() override {
    test::GuiTest::SetUp();
    app().call("wm", "geometry", ".", "820x640+40+30");
    ASSERT_TRUE(wait_viewable(root()));
    downloads = appdata() / "home" / "Downloads";
    open_dir = appdata() / "opened";
    const fs::path bin = appdata() / "bin";
    for (const fs::path& d : {downloads, open_dir, bin}) fs::create_directories(d);
    std::ofstream(bin / "xdg-open") << kFakeXdgOpen;
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    if (const char* p = getenv("PATH")) old_path_ = p;
    setenv("PATH", (bin.string() + ":" + old_path_).c_str(), 1);
    setenv("KAVRO_TEST_OPEN_DIR", open_dir.c_str(), 1);
  }
  void TearDown() override {
    services.reset();
    if (runner) runner->close();
    runner.reset();
    window_runners.clear();
    setenv("PATH", old_path_.c_str(), 1);
    unsetenv("KAVRO_TEST_OPEN_DIR");
    test::GuiTest::TearDown();
  }

  AppServices& make(ServiceCalls calls = {}, std::string update_url = "https://127.0.0.1:9/update.json",
                    std::string usage_url = "") {
    if (!icon) icon = tk::Photo::blank(app(), 64, 64);
    runner = std::make_unique<tk::Runner>(app().poster());
    AppServices::Context c;
    c.dialogs = DialogEnv{root(), [this]() -> const Palette& { return *palette; }, icon};
    c.update_check_url = std::move(update_url);
    c.usage_url = std::move(usage_url);
    c.trust = trust;
    c.downloads_dir = [d = downloads] { return d; };
    c.calls = std::move(calls);
    services = std::make_unique<AppServices>(*runner, std::move(c));
    return *services;
  }

  // A new runner for the next window, kept until the test ends.
  tk::Runner* window_runner() {
    window_runners.push_back(std::make_unique<tk::Runner>(app().poster()));
    return window_runners.back().get();
  }

  std::vector<std::string> windows_titled(const std::string& title) const {
    std::vector<std::string> out;
    for (const std::string& w : app().call("winfo", "children", ".").to_strings())
      if (tcl("winfo", "class", w) == "Toplevel" && tcl("wm", "title", w) == title) out.push_back(w);
    return out;
  }
  // Every start of the fake xdg-open: its arguments.
  std::vector<std::vector<std::string>> opened() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& e : fs::directory_iterator(open_dir)) {
      if (e.path().filename().string().rfind("call.", 0) != 0) continue;
      std::istringstream in(read_file(e.path()));
      std::string line;
      std::getline(in, line);
      const int n = std::stoi(line);
      std::vector<std::string> args;
      for (int i = 0; i < n && std::getline(in, line); ++i) args.push_back(line);
      out.push_back(args);
    }
    return out;
  }
  bool wait_opened(std::size_t n) {
    return pump_until([&] { return opened().size() >= n; });
  }
  std::vector<std::vector<std::string>> message_boxes() const { return dialogs().calls("tk_messageBox"); }
  std::string cget(const tk::Widget& w, const char* option) const { return w.cget_str(option); }

  // The one open toplevel titled `title`.
  tk::Widget window_titled(const std::string& title) const {
    const auto all = windows_titled(title);
    if (all.size() != 1) throw std::runtime_error(std::to_string(all.size()) + " windows titled " + title);
    return tk::Widget(app(), all.front());
  }
  // The Tcl commands this program holds callbacks in (each freed with the widget that owns it).
  std::size_t callbacks() const { return app().call("info", "commands", "::kavro::cb*").to_strings().size(); }

  // An update dialog's widgets, found by their names.
  struct UpdateView {
    tk::Widget dlg, notes, status, unduh, nanti;  // notes: empty when the dialog shows none
    tk::Widget unduh_text() const { return unduh.child("text"); }
    tk::Widget unduh_icon() const { return unduh.child("icon"); }
  };
  UpdateView update_view(const tk::Widget& dlg) const {
    UpdateView v;
    v.dlg = dlg;
    std::vector<tk::Widget> notes;
    test::find_named(dlg, "update_notes", notes);
    if (!notes.empty()) v.notes = test::named(dlg, "update_notes");
    v.status = test::named(dlg, "update_status");
    v.unduh = test::named(dlg, "update_download_btn");
    v.nanti = test::named(dlg, "update_later_btn");
    return v;
  }
  // What the release checks of `offering` answer, set by open_update_dialog.
  ServiceCalls offering(ServiceCalls calls = {}) {
    calls.fetch_release = [this](const std::string&, double, const std::function<bool()>&) {
      std::lock_guard lock(offer_mutex_);
      return std::optional<json>(offered_);
    };
    return calls;
  }
  // The update dialog of `record`, opened as a check that finds it opens it (the services made
  // with `offering`). Returns once the check's worker has ended.
  UpdateView open_update_dialog(AppServices& s, const json& record) {
    {
      std::lock_guard lock(offer_mutex_);
      offered_ = record;
    }
    const auto before = windows_titled("Pembaruan Tersedia");
    s._check_updates_async(false);
    std::string w;
    pump_until(
        [&] {
          for (const std::string& x : windows_titled("Pembaruan Tersedia"))
            if (std::find(before.begin(), before.end(), x) == before.end()) w = x;
          return !w.empty();
        },
        15s);
    if (w.empty()) throw std::runtime_error("no update dialog opened");
    // The check's worker has ended once nothing of the runner runs any more.
    pump_until([&] { return runner->workers() == 0; });
    return update_view(tk::Widget(app(), w));
  }

 private:
  std::string old_path_;
  std::mutex offer_mutex_;
  json offered_;
};

// A release check answered by `answer`; the comparison with the running version is the real one.
ServiceCalls fetching(std::function<std::optional<json>()> answer) {
  ServiceCalls c;
  c.fetch_release = [answer = std::move(answer)](const std::string&, double, const std::function<bool()>&) {
    return answer();
  };
  return c;
}

// While it lives, notes the delay of every `after <ms> ...` the interpreter runs: `after` is
// renamed and a procedure in its place records the delay, then hands the call on unchanged.
class AfterDelays {
 public:
  explicit AfterDelays(tk::Interp& in) : in_(in) {
    in_.eval_literal(
        "rename ::after ::kavro_test_real_after\n"
        "set ::kavro_test_after_delays {}\n"
        "proc ::after {args} {\n"
        "  if {[string is integer -strict [lindex $args 0]]} {lappend ::kavro_test_after_delays [lindex "
        "$args 0]}\n"
        "  uplevel 1 [list ::kavro_test_real_after {*}$args]\n"
        "}\n");
  }
  ~AfterDelays() {
    try {
      in_.eval_literal("rename ::after {}\nrename ::kavro_test_real_after ::after\n");
    } catch (const std::exception& e) {
      ADD_FAILURE() << "restoring after: " << e.what();
    }
  }
  AfterDelays(const AfterDelays&) = delete;
  AfterDelays& operator=(const AfterDelays&) = delete;
  std::vector<int> delays() const {
    std::vector<int> out;
    for (const std::string& d : in_.call("set", "::kavro_test_after_delays").to_strings())
      out.push_back(std::stoi(d));
    return out;
  }

 private:
  tk::Interp& in_;
};

class AppServicesTest : public ServicesFixture {};

}  // namespace

// ---- Release check ---------------------------------------------------------------------------

TEST_F(AppServicesTest, CheckOutcomesManualAndAutomatic) {
  struct Case {
    const char* name;
    std::function<std::optional<json>()> answer;
    bool manual;
    bool dialog;
    const char* icon;     // message box icon, nullptr for none
    const char* message;  // message box text
  };
  const auto newer = [] { return std::optional<json>(kNewer); };
  const auto same = [] { return std::optional<json>(json{{"version", "1.0.0"}}); };
  // The running version is 1.0.0; these compare by their numbers, not as texts.
  const auto version = [](json v) { return [v] { return std::optional<json>(json{{"version", v}}); }; };
  const auto failed = [] { return std::optional<json>(); };
  const auto throws = []() -> std::optional<json> { throw std::runtime_error("boom"); };
  const std::string latest = "KAVRO Pro sudah versi terbaru (v1.0.0).";
  const std::string failure = "Gagal memeriksa pembaruan. Periksa koneksi internet Anda, lalu coba lagi.";
  const Case cases[] = {
      {"newer, manual", newer, true, true, nullptr, ""},
      {"newer, automatic", newer, false, true, nullptr, ""},
      {"same version, manual", same, true, false, "info", latest.c_str()},
      {"same version, automatic", same, false, false, nullptr, ""},
      {"failed, manual", failed, true, false, "warning", failure.c_str()},
      {"failed, automatic", failed, false, false, nullptr, ""},
      {"fetch throws, manual", throws, true, false, "warning", failure.c_str()},
      {"1.10.0, manual", version("1.10.0"), true, true, nullptr, ""},
      {"1.10.0, automatic", version("1.10.0"), false, true, nullptr, ""},
      {" 1.0.1 (white space around it), manual", version(" 1.0.1 "), true, true, nullptr, ""},
      {"1.0 (a prefix of 1.0.0), manual", version("1.0"), true, false, "info", latest.c_str()},
      {"1.0.0.0 (longer than 1.0.0), manual", version("1.0.0.0"), true, true, nullptr, ""},
      {"1.0.0-beta (the same numbers), manual", version("1.0.0-beta"), true, false, "info", latest.c_str()},
      {"damaged text, manual", version("versi baru"), true, false, "info", latest.c_str()},
      {"damaged text, automatic", version("versi baru"), false, false, nullptr, ""},
      {"a number, not a text, manual", version(2), true, true, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs().reset();
    std::atomic<int> fetched{0};
    ServiceCalls calls = fetching([&fetched, answer = c.answer] {
      ++fetched;
      return answer();
    });
    AppServices& s = make(std::move(calls));
    s._check_updates_async(c.manual);
    ASSERT_TRUE(pump_until([&] { return fetched.load() == 1; }));
    // The worker's post is queued once the job is done; draining the queue runs it.
    ASSERT_TRUE(pump_until([&] { return runner->workers() == 0; }, 30s));
    update();
    EXPECT_EQ(windows_titled("Pembaruan Tersedia").size(), c.dialog ? 1u : 0u);
    const auto boxes = message_boxes();
    if (c.icon) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(test::DialogStubs::option(boxes[0], "-title"), "Cek Pembaruan");
      EXPECT_EQ(test::DialogStubs::option(boxes[0], "-parent"), ".");
      EXPECT_EQ(test::DialogStubs::option(boxes[0], "-icon"), c.icon);
      EXPECT_EQ(test::DialogStubs::option(boxes[0], "-message"), c.message);
    } else {
      EXPECT_TRUE(boxes.empty());
    }
    for (const std::string& w : windows_titled("Pembaruan Tersedia")) tcl("destroy", w);
    services.reset();
    runner->close();
  }
}

TEST_F(AppServicesTest, UnconfiguredCheckStartsNoWorker) {
  std::atomic<int> fetched{0};
  AppServices& s = make(fetching([&] {
                          ++fetched;
                          return std::optional<json>(kNewer);
                        }),
                        "");
  s._check_updates_async(false);
  pump_for(100ms);
  EXPECT_TRUE(message_boxes().empty());
  s._check_updates_async(true);
  EXPECT_EQ(runner->workers(), 0u);
  EXPECT_EQ(fetched.load(), 0);
  const auto boxes = message_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(test::DialogStubs::option(boxes[0], "-title"), "Cek Pembaruan");
  EXPECT_EQ(test::DialogStubs::option(boxes[0], "-icon"), "info");
  EXPECT_EQ(test::DialogStubs::option(boxes[0], "-message"),
            "Fitur cek pembaruan belum dikonfigurasi.\n\nIsi kolom UPDATE_CHECK_URL pada config untuk "
            "mengaktifkannya.");
}

TEST_F(AppServicesTest, ACheckOpensTheDialogOrSaysLatest) {
  // The checks in turn are answered with the running version, twice, then with a newer one, twice.
  const std::vector<json> answers{
      {{"version", AppConfig::VERSION}}, {{"version", AppConfig::VERSION}}, kNewer, kNewer};
  std::atomic<int> asked{0};
  AppServices& s =
      make(fetching([&] { return std::optional<json>(answers.at(static_cast<std::size_t>(asked++))); }));
  s._check_updates_async(false);
  ASSERT_TRUE(pump_until([&] { return asked.load() == 1; }));
  pump_for(100ms);
  EXPECT_TRUE(message_boxes().empty());
  s._check_updates_async(true);
  ASSERT_TRUE(pump_until([&] { return !message_boxes().empty(); }));
  ASSERT_EQ(message_boxes().size(), 1u);
  EXPECT_EQ(test::DialogStubs::option(message_boxes()[0], "-message"),
            "KAVRO Pro sudah versi terbaru (v1.0.0).");
  s._check_updates_async(false);
  ASSERT_TRUE(pump_until([&] { return windows_titled("Pembaruan Tersedia").size() == 1; }));
  s._check_updates_async(true);
  ASSERT_TRUE(pump_until([&] { return windows_titled("Pembaruan Tersedia").size() == 2; }));
  // One dialog per result, no message with them.
  EXPECT_EQ(windows_titled("Pembaruan Tersedia").size(), 2u);
  EXPECT_EQ(message_boxes().size(), 1u);
}

TEST_F(AppServicesTest, ResultOfACheckAfterTheServicesWentIsDropped) {
  std::mutex m;
  std::condition_variable cv;
  bool go = false;
  std::atomic<bool> answered{false};
  ServiceCalls calls = fetching([&] {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return go; });
    answered = true;
    return std::optional<json>(kNewer);
  });
  AppServices& s = make(std::move(calls));
  s._check_updates_async(true);
  services.reset();
  {
    std::lock_guard lock(m);
    go = true;
  }
  cv.notify_all();
  ASSERT_TRUE(pump_until([&] { return answered.load(); }));
  pump_for(100ms);
  EXPECT_TRUE(windows_titled("Pembaruan Tersedia").empty());
  EXPECT_TRUE(message_boxes().empty());
}

// ---- Links ------------------------------------------------------------------------------------

TEST_F(AppServicesTest, LinksOpenThroughXdgOpenWithOneUnchangedArgument) {
  ServiceCalls calls;
  calls.count_donation_nag = [](const fs::path&, int) { return true; };
  AppServices& s = make(std::move(calls));
  s.show_about();
  const tk::Widget about = window_titled("Tentang KAVRO Pro");
  ASSERT_TRUE(wait_viewable(about));
  test::click(test::named(about, "about_support_link"));
  ASSERT_TRUE(wait_opened(1));
  EXPECT_EQ(opened()[0], std::vector<std::string>{AppConfig::SUPPORT_URL});
  test::click(test::named(about, "about_support_btn"));
  ASSERT_TRUE(wait_opened(2));
  test::click(test::named(about, "about_contact_link"));
  ASSERT_TRUE(wait_opened(3));
  auto all = opened();
  std::sort(all.begin(), all.end());
  const std::vector<std::vector<std::string>> want = [] {
    std::vector<std::vector<std::string>> w = {
        {AppConfig::SUPPORT_URL}, {AppConfig::SUPPORT_URL}, {"mailto:" + AppConfig::CONTACT_EMAIL}};
    std::sort(w.begin(), w.end());
    return w;
  }();
  EXPECT_EQ(all, want);
  EXPECT_TRUE(about.exists());

  // The licence link opens the licence dialog on top, which takes the grab.
  test::click(test::named(about, "about_licence_link"));
  update();
  const auto licence = windows_titled("Lisensi KAVRO Pro");
  ASSERT_EQ(licence.size(), 1u);
  EXPECT_TRUE(pump_until([&] { return tcl("grab", "current") == licence[0]; }));
  tcl("destroy", licence[0]);

  // The donation reminder's link and button open the same page.
  s._maybe_show_donation_nag();
  ASSERT_TRUE(pump_until([&] { return windows_titled("Dukung KAVRO Pro").size() == 1; }, 15s));
  const tk::Widget nag = window_titled("Dukung KAVRO Pro");
  ASSERT_TRUE(wait_viewable(nag));
  test::click(test::named(nag, "donation_link"));
  test::click(test::named(nag, "donation_support_btn"));
  ASSERT_TRUE(wait_opened(5));
  EXPECT_TRUE(nag.exists());
}

TEST_F(AppServicesTest, AboutCheckButtonRunsAManualCheck) {
  AppServices& s = make({}, "");
  s.show_about();
  const tk::Widget about = window_titled("Tentang KAVRO Pro");
  ASSERT_TRUE(wait_viewable(about));
  test::click(test::named(about, "about_check_btn"));
  ASSERT_EQ(message_boxes().size(), 1u);
  EXPECT_EQ(test::DialogStubs::option(message_boxes()[0], "-message").rfind("Fitur cek pembaruan", 0), 0u);
  EXPECT_TRUE(about.exists());
}

// ---- Delays and waits -------------------------------------------------------------------------

// The first-run About dialog and the donation reminder are scheduled with their own delays (300
// and 900 ms), are not open before them and open once they are over.
TEST_F(AppServicesTest, TheAboutDialogAndTheReminderWaitTheirDelays) {
  struct Case {
    const char* title;
    int delay_ms;
    std::function<void(AppServices&)> schedule;
  };
  const Case cases[] = {
      {"Tentang KAVRO Pro", 300, [](AppServices& s) { s._maybe_show_about_on_first_run(); }},
      {"Dukung KAVRO Pro", 900, [](AppServices& s) { s._maybe_show_donation_nag(); }},
  };
  // Tk's timers never fire early; the margin only covers the two clocks' reading.
  constexpr auto margin = 50ms;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    AppServices& s = make();
    std::vector<int> delays;
    std::chrono::steady_clock::time_point scheduled;
    {
      const AfterDelays after(app());
      scheduled = std::chrono::steady_clock::now();
      c.schedule(s);
      delays = after.delays();
    }
    EXPECT_EQ(delays, std::vector<int>{c.delay_ms});
    ASSERT_TRUE(pump_until([&] { return windows_titled(c.title).size() == 1; }, 15s));
    const auto waited = std::chrono::steady_clock::now() - scheduled;
    EXPECT_GE(waited, std::chrono::milliseconds(c.delay_ms) - margin);
    EXPECT_LT(waited, std::chrono::milliseconds(c.delay_ms) + 10s);  // only catches a much longer delay
    for (const std::string& w : windows_titled(c.title)) tcl("destroy", w);
    services.reset();
    runner->close();
  }
}

// Unless told otherwise the release check waits 5 s for data and the usage report 3 s.
TEST_F(AppServicesTest, TheCheckWaitsFiveSecondsAndTheReportThreeByDefault) {
  std::atomic<double> check{-1.0};
  std::atomic<double> report{-1.0};
  ServiceCalls calls;
  calls.fetch_release = [&check](const std::string&, double timeout, const std::function<bool()>&) {
    check = timeout;
    return std::optional<json>();
  };
  calls.send_report = [&report](const std::string&, const std::string&, const UsageReport&, double timeout,
                                const std::function<bool()>&) {
    report = timeout;
    return false;
  };
  AppServices& s =
      make(std::move(calls), "https://127.0.0.1:9/update.json", "https://127.0.0.1:9/counter.php");
  s._check_updates_async(false);
  s._report_usage_async();
  ASSERT_TRUE(pump_until([&] { return check.load() >= 0.0 && report.load() >= 0.0; }));
  EXPECT_EQ(check.load(), 5.0);
  EXPECT_EQ(report.load(), 3.0);
  runner->close();
}

// ---- Download states --------------------------------------------------------------------------

class DownloadTest : public ServicesFixture {
 protected:
  FakeDownload fake;
  std::atomic<int> destinations{0};
  std::atomic<int> package_urls{0};

  // `newer` replaces the comparison with the running version when given.
  AppServices& make_with_fake(std::function<bool(const json&, const std::string&)> newer = {}) {
    ServiceCalls calls;
    calls.download = fake.fn();
    calls.destination = [this](const std::string& url, const std::string& versi, const fs::path& folder) {
      ++destinations;
      return folder / (url.substr(url.rfind('/') + 1) + "-" + versi);
    };
    calls.package_url = [this](const json& info) {
      ++package_urls;
      return info.value("url", std::string());
    };
    calls.is_newer = std::move(newer);
    return make(offering(std::move(calls)));
  }
  bool status_is(const UpdateView& d, const std::string& text) const {
    return pump_until([&] { return cget(d.status, "-text") == text; });
  }
};

TEST_F(DownloadTest, ReadyRunningFinishedThenTheButtonOpensTheFolder) {
  AppServices& s = make_with_fake();
  fake.percents = {43, 87, 100};
  const UpdateView d = open_update_dialog(s, kNewer);
  ASSERT_TRUE(wait_viewable(d.dlg));
  const Palette& t = *palette;

  test::click(d.unduh);
  EXPECT_EQ(cget(d.unduh_text(), "-text"), "Mengunduh...");
  EXPECT_EQ(cget(d.unduh_icon(), "-text"), glyph("download"));
  EXPECT_EQ(cget(d.status, "-text"), "Menyiapkan unduhan...");
  EXPECT_EQ(cget(d.status, "-foreground"), t.fg3);
  // A second click while it runs does nothing at all: no address, destination or download.
  test::click(d.unduh);
  ASSERT_TRUE(pump_until([&] { return fake.calls().size() == 1; }));
  pump_for(50ms);
  EXPECT_EQ(fake.calls().size(), 1u);
  EXPECT_EQ(package_urls.load(), 1);
  EXPECT_EQ(destinations.load(), 1);
  const fs::path tujuan = downloads / "app-1.1.0.zip-1.1.0";
  EXPECT_EQ(fake.calls()[0].url, "https://127.0.0.1:9/files/app-1.1.0.zip");
  EXPECT_EQ(fake.calls()[0].destination, tujuan);

  // The theme the status colours come from is the one active when each text is set.
  palette = &AppConfig::LIGHT;
  fake.release();
  ASSERT_TRUE(status_is(d, "Tersimpan: " + tujuan.string()));
  EXPECT_EQ(cget(d.status, "-foreground"), AppConfig::LIGHT.accent);
  EXPECT_EQ(cget(d.unduh_text(), "-text"), "Buka Folder");
  EXPECT_EQ(cget(d.unduh_icon(), "-text"), glyph("folder"));
  EXPECT_TRUE(fs::exists(tujuan));

  // A click opens the folder that holds the file and starts nothing: the download has ended and
  // the button no longer downloads.
  test::click(d.unduh);
  ASSERT_TRUE(wait_opened(1));
  EXPECT_EQ(opened()[0], std::vector<std::string>{downloads.string()});
  pump_for(50ms);
  EXPECT_EQ(fake.calls().size(), 1u);
  EXPECT_EQ(package_urls.load(), 1);
  EXPECT_EQ(cget(d.status, "-text"), "Tersimpan: " + tujuan.string());
  EXPECT_TRUE(d.dlg.exists());
}

TEST_F(DownloadTest, ProgressShowsEachPercentageInItsOwnPost) {
  AppServices& s = make_with_fake();
  fake.percents = {43, 87, 100};
  fake.stepwise = true;
  const UpdateView d = open_update_dialog(s, kNewer);
  ASSERT_TRUE(wait_viewable(d.dlg));
  test::click(d.unduh);
  for (int p : fake.percents) {
    fake.release();
    ASSERT_TRUE(status_is(d, "Mengunduh... " + std::to_string(p) + "%"));
    EXPECT_EQ(cget(d.status, "-foreground"), palette->fg2);
    EXPECT_EQ(cget(d.unduh_text(), "-text"), "Mengunduh...");
    // Still running: a click starts nothing.
    test::click(d.unduh);
    EXPECT_EQ(package_urls.load(), 1);
  }
  fake.release();
  ASSERT_TRUE(status_is(d, "Tersimpan: " + fake.calls()[0].destination.string()));
  EXPECT_EQ(fake.calls().size(), 1u);
}

TEST_F(DownloadTest, FailureOffersARetryThatStartsOver) {
  AppServices& s = make_with_fake();
  fake.error = "HTTP 404 Not Found";
  const UpdateView d = open_update_dialog(s, kNewer);
  ASSERT_TRUE(wait_viewable(d.dlg));
  test::click(d.unduh);
  fake.release();
  ASSERT_TRUE(status_is(d, "[!] Unduhan gagal: HTTP 404 Not Found"));
  EXPECT_EQ(cget(d.status, "-foreground"), palette->danger);
  EXPECT_EQ(cget(d.unduh_text(), "-text"), "Coba Lagi");
  EXPECT_EQ(cget(d.unduh_icon(), "-text"), glyph("download"));

  // No longer running: the click starts over.
  fake.error.reset();
  test::click(d.unduh);
  EXPECT_EQ(package_urls.load(), 2);
  EXPECT_EQ(cget(d.unduh_text(), "-text"), "Mengunduh...");
  EXPECT_EQ(destinations.load(), 2);  // chosen afresh
  fake.release();
  ASSERT_TRUE(pump_until([&] { return cget(d.unduh_text(), "-text") == "Buka Folder"; }));
  EXPECT_EQ(fake.calls().size(), 2u);
}

TEST_F(DownloadTest, RecordWithoutAddressSaysSoAndStartsNothing) {
  AppServices& s = make_with_fake();
  const UpdateView d = open_update_dialog(s, {{"version", "1.1.0"}});
  ASSERT_TRUE(wait_viewable(d.dlg));
  const std::size_t workers = runner->workers();
  for (int click = 0; click < 2; ++click) {
    test::click(d.unduh);
    EXPECT_EQ(cget(d.status, "-text"), "[!] Metadata rilis tidak memuat alamat berkas.");
    EXPECT_EQ(cget(d.status, "-foreground"), palette->danger);
    EXPECT_EQ(cget(d.unduh_text(), "-text"), "Unduh Sekarang");
    // Not left running: every click looks for the address again.
    EXPECT_EQ(package_urls.load(), click + 1);
  }
  EXPECT_EQ(runner->workers(), workers);
  EXPECT_EQ(destinations.load(), 0);
}

// A record of the longest version the check delivers (64 bytes) and 265 KB of notes in 18,929 lines,
// shown as a check that takes it for newer shows it: the version whole on its line, the notes' first
// 30 lines and "…", and a dialog within the screen.
TEST_F(DownloadTest, ARecordOfLongTextsGivesADialogWithinTheScreen) {
  AppServices& s = make_with_fake([](const json&, const std::string&) { return true; });
  std::string notes, first_30;
  for (int i = 0; notes.size() < 265000; ++i) {
    notes += "baris catatan\n";
    if (i < 30) first_30 += i < 29 ? "baris catatan\n" : "baris catatan";
  }
  for (const std::string& version : {std::string(64, '9'), std::string(63, ' ') + "9"}) {
    const UpdateView d = open_update_dialog(s, {{"version", version}, {"notes", notes}});
    ASSERT_TRUE(wait_viewable(d.dlg));
    EXPECT_LE(d.dlg.winfo_int("reqwidth"), d.dlg.winfo_int("screenwidth"));
    EXPECT_LE(d.dlg.winfo_int("reqheight"), d.dlg.winfo_int("screenheight"));
    EXPECT_EQ(cget(test::named(d.dlg, "update_version"), "-text"),
              "Versi baru v" + version + " (Anda: v1.0.0)");
    ASSERT_FALSE(d.notes.empty());
    EXPECT_EQ(cget(d.notes, "-text"), first_30 + "\xE2\x80\xA6");
    tcl("destroy", d.dlg);
  }
}

// No absolute home folder, so no Downloads folder: the real destination cannot be chosen, the
// download does not start, nothing is shown and the button stays as it was.
TEST_F(DownloadTest, NoDestinationWithoutAnAbsoluteHomeStartsNothing) {
  downloads = fs::path();
  ServiceCalls calls;
  calls.download = fake.fn();
  calls.destination = [this, real = default_service_calls(trust).destination](
                          const std::string& url, const std::string& versi, const fs::path& folder) {
    ++destinations;
    return real(url, versi, folder);
  };
  AppServices& s = make(offering(std::move(calls)));
  const UpdateView d = open_update_dialog(s, kNewer);
  ASSERT_TRUE(wait_viewable(d.dlg));
  const std::size_t workers = runner->workers();
  testing::internal::CaptureStderr();
  for (int click = 0; click < 2; ++click) {
    test::click(d.unduh);
    update();
    // Not left running: every click tries for a destination again.
    EXPECT_EQ(destinations.load(), click + 1);
  }
  (void)testing::internal::GetCapturedStderr();
  EXPECT_EQ(cget(d.unduh_text(), "-text"), "Unduh Sekarang");
  EXPECT_EQ(cget(d.status, "-text"), "");
  EXPECT_EQ(runner->workers(), workers);
  EXPECT_TRUE(message_boxes().empty());
  EXPECT_TRUE(fake.calls().empty());
}

TEST_F(DownloadTest, DialogClosedMidDownloadRunsNothingAndTheDownloadStillEnds) {
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "failing" : "finishing");
    AppServices& s = make_with_fake();
    fake.percents = {10, 50, 100};
    if (fails) fake.error = "Koneksi terputus";
    const std::size_t held = callbacks();
    const UpdateView d = open_update_dialog(s, kNewer);
    ASSERT_TRUE(wait_viewable(d.dlg));
    // Counted before the click: the worker may reach the download before the click returns.
    const std::size_t before = fake.calls().size();
    test::click(d.unduh);
    ASSERT_TRUE(pump_until([&] { return fake.calls().size() == before + 1; }));
    test::click(d.nanti);
    update();
    EXPECT_FALSE(d.dlg.exists());
    // The dialog's callbacks are freed with it, the one holding its state included.
    EXPECT_EQ(callbacks(), held);
    testing::internal::CaptureStderr();
    const int done = fake.finished();
    fake.release();
    ASSERT_TRUE(pump_until([&] { return fake.finished() == done + 1 && runner->workers() == 0; }));
    pump_for(100ms);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(fs::exists(fake.calls().back().destination), !fails);
    fs::remove(fake.calls().back().destination);
    services.reset();
    runner->close();
    fake.error.reset();
  }
}

TEST_F(DownloadTest, ClosingTheRunnerStopsARunningDownload) {
  AppServices& s = make_with_fake();
  const UpdateView d = open_update_dialog(s, kNewer);
  ASSERT_TRUE(wait_viewable(d.dlg));
  test::click(d.unduh);
  ASSERT_TRUE(pump_until([&] { return fake.calls().size() == 1; }));
  runner->close();  // the fake sees the stop request and gives up
  EXPECT_EQ(runner->workers(), 0u);
  pump_for(50ms);
  // The failure is not shown: the runner is closed, nothing posts any more.
  EXPECT_EQ(cget(d.status, "-text"), "Menyiapkan unduhan...");
}

// ---- Start-up sequence ------------------------------------------------------------------------

namespace {

class StartupTest : public ServicesFixture {
 protected:
  KAVROCompressorController controller;

  // One start of the program: the window with its start-up services, endpoints as given.
  std::unique_ptr<KAVROResponsiveUI> start(std::optional<std::string> update_url = std::string(),
                                           std::optional<std::string> usage_url = std::string()) {
    KAVROResponsiveUI::Options opt;
    opt.allow_dnd = false;
    opt.update_check_url = std::move(update_url);
    opt.usage_url = std::move(usage_url);
    opt.runner = window_runner();
    const AfterDelays after(app());
    auto ui = std::make_unique<KAVROResponsiveUI>(app(), controller, opt);
    start_delays_ = after.delays();
    return ui;
  }
  // Whether the last start scheduled the first-run About dialog: a timer of its delay.
  bool about_scheduled() const {
    return std::count(start_delays_.begin(), start_delays_.end(), AppServices::kFirstRunAboutDelayMs) == 1;
  }
  // Whether the About dialog opened at the last start: once its timer is over when the start
  // scheduled it; when the start did not, nothing else opens it, which twice its delay confirms.
  bool about_opened_at_start() const {
    if (!about_scheduled()) {
      pump_for(std::chrono::milliseconds(2 * AppServices::kFirstRunAboutDelayMs));
      return !windows_titled("Tentang KAVRO Pro").empty();
    }
    return pump_until([&] { return !windows_titled("Tentang KAVRO Pro").empty(); });
  }
  // A manual release check as the user starts one: "Cek Pembaruan" in the About dialog, the one
  // open or else one the header's button opens.
  void check_from_about() const {
    if (windows_titled("Tentang KAVRO Pro").empty()) test::click(test::named(root(), "about_btn"));
    const tk::Widget about = window_titled("Tentang KAVRO Pro");
    ASSERT_TRUE(wait_viewable(about));
    test::click(test::named(about, "about_check_btn"));
  }
  // Ends a start: the window object goes, and with it every window it opened.
  void stop(std::unique_ptr<KAVROResponsiveUI>& ui) {
    ui.reset();
    for (const std::string& w : app().call("winfo", "children", ".").to_strings()) tcl("destroy", w);
    update();
  }
  json usage_state() const {
    const std::string text = read_file(appdata() / "KAVROPro" / ".usage_ping");
    return text.empty() ? json::object() : json::parse(text);
  }

 private:
  std::vector<int> start_delays_;
};

}  // namespace

TEST_F(StartupTest, ThreeStartsOfAFreshInstallation) {
  const fs::path flag = appdata() / "KAVROPro" / ".first_run_done";
  const char* about = "Tentang KAVRO Pro";
  const char* nag = "Dukung KAVRO Pro";

  // First start: the flag is written at once, the About dialog follows, no reminder.
  auto ui = start();
  EXPECT_EQ(read_file(flag), "1.0.0");
  EXPECT_TRUE(about_scheduled());
  EXPECT_TRUE(windows_titled(about).empty());
  ASSERT_TRUE(about_opened_at_start());
  ASSERT_EQ(windows_titled(about).size(), 1u);
  pump_for(1500ms);
  EXPECT_TRUE(windows_titled(nag).empty());
  EXPECT_EQ(windows_titled(about).size(), 1u);
  EXPECT_EQ(usage_state().value("nag", -1), 1);
  EXPECT_EQ(usage_state().value("uses", -1), 1);
  EXPECT_TRUE(message_boxes().empty());  // the unconfigured check at start is silent
  stop(ui);

  // Second start: no About dialog, the reminder opens.
  ui = start();
  EXPECT_FALSE(about_scheduled());
  EXPECT_TRUE(windows_titled(nag).empty());
  ASSERT_TRUE(pump_until([&] { return windows_titled(nag).size() == 1; }));
  EXPECT_TRUE(windows_titled(about).empty());
  EXPECT_EQ(usage_state().value("nag", -1), 2);
  stop(ui);

  // Third start: nothing opens by itself; the count stays at the limit.
  ui = start();
  pump_for(1500ms);
  EXPECT_TRUE(windows_titled(about).empty());
  EXPECT_TRUE(windows_titled(nag).empty());
  EXPECT_EQ(usage_state().value("nag", -1), 2);
  EXPECT_EQ(usage_state().value("uses", -1), 3);  // nothing reported: the usage address is empty
  EXPECT_EQ(read_file(flag), "1.0.0");
  stop(ui);
}

TEST_F(StartupTest, ClosingBeforeTheAboutDialogOpensStillCountsTheFirstStart) {
  auto ui = start();
  ASSERT_TRUE(about_scheduled());
  stop(ui);
  pump_for(500ms);
  EXPECT_TRUE(windows_titled("Tentang KAVRO Pro").empty());
  ui = start();
  EXPECT_FALSE(about_opened_at_start());
  stop(ui);
}

TEST_F(StartupTest, AnythingNamedLikeTheFlagCountsAsPresent) {
  const fs::path flag = appdata() / "KAVROPro" / ".first_run_done";
  // A link to nowhere points into a folder that does not exist, so no start could ever create its
  // target: were it followed, the About dialog would open at every start.
  const fs::path nowhere = appdata() / "gone" / "flag";
  struct Case {
    const char* what;
    std::function<void()> make;
    std::function<bool()> unchanged;
  };
  const Case cases[] = {
      {"a folder", [&] { fs::create_directories(flag); }, [&] { return fs::is_directory(flag); }},
      {"a dangling link", [&] { fs::create_symlink(nowhere, flag); },
       [&] { return fs::is_symlink(fs::symlink_status(flag)) && !fs::exists(fs::symlink_status(nowhere)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directories(flag.parent_path());
    fs::remove_all(flag);
    c.make();
    for (int n = 1; n <= 2; ++n) {
      auto ui = start();
      EXPECT_FALSE(about_opened_at_start()) << "start " << n;
      EXPECT_TRUE(c.unchanged()) << "start " << n;
      stop(ui);
    }
  }
}

// A flag that cannot be written (its folder is a file here): nothing fails, and the About dialog
// opens again at every start.
TEST_F(StartupTest, AFlagThatCannotBeWrittenShowsTheAboutDialogAtEveryStart) {
  std::ofstream(appdata() / "KAVROPro") << "not a folder";
  for (int n = 1; n <= 2; ++n) {
    SCOPED_TRACE(n);
    auto ui = start();
    EXPECT_TRUE(about_scheduled());
    EXPECT_TRUE(about_opened_at_start());
    EXPECT_EQ(windows_titled("Tentang KAVRO Pro").size(), 1u);
    stop(ui);
  }
  EXPECT_EQ(read_file(appdata() / "KAVROPro"), "not a folder");
}

// The window closed while Tk's own message box (not the recording stub) shows a failed manual
// check: the box goes with the window, the call that opened it returns, nothing is reported as a
// failed callback, and no worker is left.
TEST_F(StartupTest, ClosingTheWindowUnderARealMessageBox) {
  app().eval_literal(
      "interp alias {} ::tk_messageBox {}\n"
      "proc ::tk_messageBox {args} {return [::tk::MessageBox {*}$args]}\n");
  auto ui =
      start("https://127.0.0.1:" + std::to_string(test::closed_port()) + "/kavro/update.json", std::string());
  bool box_was_open = false;
  bool closed = false;
  // The latch: the box's <Map>, which arrives only once it is on the screen, inside its own wait.
  app().bind("Dialog", "<Map>", [&] {
    if (closed) return;
    closed = true;
    box_was_open = tcl("winfo", "exists", ".__tk__messagebox") == "1" &&
                   tcl("winfo", "ismapped", ".__tk__messagebox") == "1";
    test::request_close(app());
  });
  ASSERT_TRUE(about_opened_at_start());
  testing::internal::CaptureStderr();
  check_from_about();
  const bool ended = pump_until([&] { return closed && !app().has_main_window(); }, 30s);
  const std::string errors = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ended);
  EXPECT_TRUE(box_was_open);
  EXPECT_TRUE(window_runners.back()->closed());
  EXPECT_EQ(window_runners.back()->workers(), 0u);
  EXPECT_EQ(errors, "");
  ui.reset();
}

TEST_F(StartupTest, ManualChecksReportNotConfiguredAndFailure) {
  // No address: the not-configured box at once.
  auto ui = start(std::string(), std::string());
  ASSERT_TRUE(about_opened_at_start());
  check_from_about();
  ASSERT_EQ(message_boxes().size(), 1u);
  EXPECT_EQ(test::DialogStubs::option(message_boxes()[0], "-message"),
            "Fitur cek pembaruan belum dikonfigurasi.\n\nIsi kolom UPDATE_CHECK_URL pada config untuk "
            "mengaktifkannya.");
  stop(ui);

  // A closed port on this machine: the failure box, not "latest"; the automatic check stays silent.
  const std::string closed = "https://127.0.0.1:9/kavro/update.json";
  dialogs().reset();
  ui = start(closed, std::string());
  pump_for(300ms);
  check_from_about();
  ASSERT_TRUE(pump_until([&] { return !message_boxes().empty(); }, 15s));
  pump_for(300ms);
  ASSERT_EQ(message_boxes().size(), 1u);
  EXPECT_EQ(test::DialogStubs::option(message_boxes()[0], "-icon"), "warning");
  EXPECT_EQ(test::DialogStubs::option(message_boxes()[0], "-message"),
            "Gagal memeriksa pembaruan. Periksa koneksi internet Anda, lalu coba lagi.");
  stop(ui);
}

// ---- Against a local HTTPS server ---------------------------------------------------------------

namespace {

class LiveTest : public ServicesFixture {
 protected:
  LiveTest() { trust = server.trust(); }
  test::TestServer server;
};

}  // namespace

TEST_F(LiveTest, ARealDownloadFromDownloadUrlFinishesInTheDownloadsFolder) {
  server.route_one("/files/app-2.0.zip", {{"body_size", 150000}});
  AppServices& s = make(offering());
  // Only "download_url": it is used.
  const UpdateView d =
      open_update_dialog(s, {{"version", "2.0"}, {"download_url", server.url("/files/app-2.0.zip?x=1")}});
  ASSERT_TRUE(wait_viewable(d.dlg));
  test::click(d.unduh);
  const fs::path tujuan = downloads / "app-2.0.zip";
  ASSERT_TRUE(pump_until([&] { return cget(d.status, "-text") == "Tersimpan: " + tujuan.string(); }, 20s))
      << cget(d.status, "-text");
  EXPECT_EQ(read_file(tujuan), test::pattern_bytes(150000));
  EXPECT_EQ(cget(d.unduh_text(), "-text"), "Buka Folder");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("User-Agent"), "KAVRO Pro/1.0.0");
  // A second dialog for the same release picks the next free name.
  const UpdateView again =
      open_update_dialog(s, {{"version", "2.0"}, {"url", server.url("/files/app-2.0.zip")}});
  ASSERT_TRUE(wait_viewable(again.dlg));
  test::click(again.unduh);
  const fs::path second = downloads / "app-2.0 (1).zip";
  ASSERT_TRUE(pump_until([&] { return cget(again.status, "-text") == "Tersimpan: " + second.string(); }, 20s))
      << cget(again.status, "-text");
}

TEST_F(LiveTest, AnErrorStatusFailsWithoutAFileAndTheRetryStartsOver) {
  server.route("/pkg.zip", json::array({{{"status", 404}, {"body", "nope"}}, {{"body_size", 1000}}}));
  AppServices& s = make(offering());
  const UpdateView d = open_update_dialog(s, {{"version", "2.0"}, {"url", server.url("/pkg.zip")}});
  ASSERT_TRUE(wait_viewable(d.dlg));
  test::click(d.unduh);
  ASSERT_TRUE(pump_until([&] { return cget(d.unduh_text(), "-text") == "Coba Lagi"; }, 20s));
  EXPECT_EQ(cget(d.status, "-text").rfind("[!] Unduhan gagal: ", 0), 0u) << cget(d.status, "-text");
  EXPECT_NE(cget(d.status, "-text").find("404"), std::string::npos) << cget(d.status, "-text");
  EXPECT_EQ(cget(d.status, "-foreground"), palette->danger);
  EXPECT_TRUE(fs::is_empty(downloads));
  test::click(d.unduh);
  ASSERT_TRUE(pump_until([&] { return cget(d.unduh_text(), "-text") == "Buka Folder"; }, 20s));
  EXPECT_EQ(read_file(downloads / "pkg.zip"), test::pattern_bytes(1000));
}

TEST_F(LiveTest, ADownloadWhoseDialogClosedStillCompletes) {
  server.route_one("/slow.zip", {{"body_size", 200000}, {"delay", 0.5}});
  AppServices& s = make(offering());
  const UpdateView d = open_update_dialog(s, {{"version", "2.0"}, {"url", server.url("/slow.zip")}});
  ASSERT_TRUE(wait_viewable(d.dlg));
  test::click(d.unduh);
  test::click(d.nanti);
  update();
  EXPECT_FALSE(d.dlg.exists());
  testing::internal::CaptureStderr();
  ASSERT_TRUE(pump_until([&] { return fs::exists(downloads / "slow.zip"); }, 20s));
  runner->close();  // joins the worker, which has finished by now
  pump_for(100ms);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(read_file(downloads / "slow.zip"), test::pattern_bytes(200000));
  EXPECT_FALSE(fs::exists(downloads / "slow.zip.part"));
}

TEST_F(LiveTest, ChecksAndTheUsageReportAtStart) {
  server.route_one(
      "/kavro/update.json",
      {{"body", json{{"version", "1.2.0"}, {"url", server.url("/k.zip")}, {"notes", "Baru."}}.dump()}});
  server.route_one("/kavro/counter.php", {{"status", 204}});
  ServiceCalls real;  // the real services
  AppServices& s = make(real, server.url("/kavro/update.json"), server.url("/kavro/counter.php"));
  s._report_usage_async();
  s._check_updates_async(false);
  ASSERT_TRUE(pump_until([&] { return windows_titled("Pembaruan Tersedia").size() == 1; }, 20s));
  EXPECT_TRUE(message_boxes().empty());
  // The report went out once, as a first start, and was marked.
  ASSERT_TRUE(pump_until(
      [&] {
        const std::string text = read_file(appdata() / "KAVROPro" / ".usage_ping");
        return !text.empty() && json::parse(text).value("installed", false);
      },
      20s));
  const json state = json::parse(read_file(appdata() / "KAVROPro" / ".usage_ping"));
  EXPECT_EQ(state.value("uses", -1), 0);
  std::vector<json> posts;
  for (const auto& r : server.requests())
    if (r.method == "POST") posts.push_back(json::parse(r.body));
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0]["event"], "first_run");
  EXPECT_EQ(posts[0]["count"], 1);
  EXPECT_EQ(posts[0]["version"], "1.0.0");
  EXPECT_EQ(posts[0]["id"], state["id"]);
  // The same day again: recorded, nothing sent.
  s._report_usage_async();
  pump_for(300ms);
  std::size_t n = 0;
  for (const auto& r : server.requests()) n += r.method == "POST";
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(json::parse(read_file(appdata() / "KAVROPro" / ".usage_ping")).value("uses", -1), 1);
}

// The window closed while the server holds the release checks and the first-run report: the
// close returns long before the calls' time-out, nothing is shown, and the report counts as not
// made, so the start is still pending for the next report.
TEST_F(LiveTest, ClosingTheWindowEndsHeldChecksAndReport) {
  server.route_one("/kavro/update.json", {{"hang_before_head", true}});
  server.route_one("/kavro/counter.php", {{"status", 204}, {"hang_before_head", true}});
  KAVROCompressorController controller;
  KAVROResponsiveUI::Options opt;
  opt.allow_dnd = false;
  opt.update_check_url = server.url("/kavro/update.json");
  opt.usage_url = server.url("/kavro/counter.php");
  opt.ca_file = server.ca_file();
  opt.network_timeout = 30.0;
  opt.runner = window_runner();
  auto ui = std::make_unique<KAVROResponsiveUI>(app(), controller, opt);
  // The first-run About dialog opens; its "Cek Pembaruan" starts a manual check, which would tell
  // of its failure.
  ASSERT_TRUE(pump_until([&] { return windows_titled("Tentang KAVRO Pro").size() == 1; }));
  const tk::Widget about = window_titled("Tentang KAVRO Pro");
  ASSERT_TRUE(wait_viewable(about));
  test::click(test::named(about, "about_check_btn"));
  // Both checks and the report are at the server, which answers none of them; the About dialog
  // is still open.
  ASSERT_TRUE(pump_until([&] { return server.requests().size() == 3; }, 20s));
  ASSERT_EQ(windows_titled("Tentang KAVRO Pro").size(), 1u);
  const auto start = std::chrono::steady_clock::now();
  test::request_close(app());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, 15s);  // only catches a close that waited for the time-out
  EXPECT_EQ(opt.runner->workers(), 0u);
  pump_for(200ms);
  EXPECT_TRUE(message_boxes().empty());
  const json state = json::parse(read_file(appdata() / "KAVROPro" / ".usage_ping"));
  EXPECT_EQ(state.value("uses", -1), 1);
  EXPECT_FALSE(state.contains("last"));
  EXPECT_FALSE(state.contains("installed"));
  ui.reset();
}

// ---- A hostile release server at start-up ----------------------------------------------------

namespace {

class HostileStartupTest : public LiveTest {
 protected:
  KAVROCompressorController controller;
  std::size_t starts_ = 0;

  // One start with the real services against the server's metadata; returns once the start-up
  // check has ended (its request is in and no worker is left) and its answer was handled.
  std::unique_ptr<KAVROResponsiveUI> start_with(const std::string& body) {
    server.route_one("/kavro/update.json", {{"body", body}});
    KAVROResponsiveUI::Options opt;
    opt.allow_dnd = false;
    opt.update_check_url = server.url("/kavro/update.json");
    opt.usage_url = std::string();
    opt.ca_file = server.ca_file();
    opt.runner = window_runner();
    auto ui = std::make_unique<KAVROResponsiveUI>(app(), controller, opt);
    ++starts_;
    EXPECT_TRUE(pump_until([&] { return server.requests().size() == starts_; }, 30s));
    // Nothing of the runner runs any more: the check's worker has ended, after posting its outcome.
    EXPECT_TRUE(pump_until([&] { return opt.runner->workers() == 0; }, 30s));
    update();
    return ui;
  }
  void stop(std::unique_ptr<KAVROResponsiveUI>& ui) {
    ui.reset();
    for (const std::string& w : app().call("winfo", "children", ".").to_strings()) tcl("destroy", w);
    update();
  }
};

std::string nested(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') + "1" +
         std::string(static_cast<std::size_t>(depth), ']');
}

}  // namespace

// ---- State files of every kind ----------------------------------------------------------------

namespace {

bool has_type(const fs::path& p, mode_t type) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type;
}

}  // namespace

// Damaged metadata (nested 100,000 deep, an 8,000-character version) is absent: the window keeps
// running and shows no update dialog.
TEST_F(HostileStartupTest, DamagedMetadataShowsNothing) {
  const std::pair<const char*, std::string> rows[] = {
      {"nested version", "{\"version\": " + nested(100000) + "}"},
      {"nested url", "{\"version\": \"9.0\", \"url\": " + nested(100000) + "}"},
      {"nested member", "{\"version\": \"9.0\", \"x\": " + nested(100000) + "}"},
      {"long version", json{{"version", std::string(8000, '9')}}.dump()},
  };
  for (const auto& [name, body] : rows) {
    SCOPED_TRACE(name);
    auto ui = start_with(body);
    EXPECT_TRUE(windows_titled("Pembaruan Tersedia").empty());
    EXPECT_TRUE(message_boxes().empty());
    EXPECT_EQ(tcl("winfo", "exists", "."), "1");
    stop(ui);
  }
}

// 265 KB of notes: the dialog shows their first 2,000 characters and "…", and fits the screen.
TEST_F(HostileStartupTest, LongNotesGiveABoundedDialog) {
  std::string notes;
  while (notes.size() < 265000) notes += "Catatan rilis yang panjang sekali, \xC3\xA9 baris demi baris. ";
  auto ui = start_with(json{{"version", "9.0"}, {"notes", notes}}.dump());
  ASSERT_TRUE(pump_until([&] { return windows_titled("Pembaruan Tersedia").size() == 1; }, 30s));
  const std::string w = windows_titled("Pembaruan Tersedia").front();
  ASSERT_TRUE(wait_viewable(tk::Widget(app(), w)));
  const auto num = [&](const char* what) { return std::stoi(tcl("winfo", what, w)); };
  EXPECT_LE(num("reqwidth"), num("screenwidth"));
  EXPECT_LE(num("reqheight"), num("screenheight"));
  EXPECT_LE(num("height"), num("screenheight"));
  // The notes label: the first 2,000 characters (whole characters), then the ellipsis.
  const std::string text = test::named(tk::Widget(app(), w), "update_notes").cget_str("-text");
  // Cut further only when the screen is small; never longer than the excerpt.
  EXPECT_LE(text.size(), text_excerpt(notes, 2000, 30).size());
  EXPECT_EQ(text.substr(text.size() - 3), "\xE2\x80\xA6");
  EXPECT_EQ(notes.compare(0, text.size() - 3, text, 0, text.size() - 3), 0);
  stop(ui);
}

// Each state file in turn holds content nested 100,000 or 30,000 deep, is a FIFO, a character
// device (the test's own zero device) or a link to one, 65 KiB long or a folder. Every start
// completes at once (a guard releases a start blocked on the FIFO after 20 s, so a regression
// fails instead of hanging) and reads the file as the program reads an unreadable or damaged one:
// the usage state as the empty record, the settings as empty (the defaults apply), and the
// first-run flag as present, since any entry of that name counts. Nothing but a regular file is
// ever replaced.
TEST_F(StartupTest, StateFilesOfEveryKindLetTheStartComplete) {
  const fs::path data = appdata() / "KAVROPro";
  struct Kind {
    std::string name;
    std::function<void(const fs::path&, const std::string& wanted)> make;
    mode_t type_after;  // for the usage state and the settings, after the start and a save
  };
  const auto write = [](const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  };
  std::vector<Kind> kinds{
      {"nested 100,000 deep",
       [&](const fs::path& p, const std::string& wanted) {
         write(p, "{" + wanted + R"(, "x": )" + nested(100000) + "}");
       },
       S_IFREG},
      // Inside the size bound: only the depth makes it damaged.
      {"nested 30,000 deep",
       [&](const fs::path& p, const std::string& wanted) {
         write(p, "{" + wanted + R"(, "x": )" + nested(30000) + "}");
       },
       S_IFREG},
      {"a FIFO", [](const fs::path& p, const std::string&) { ASSERT_TRUE(test::make_fifo(p)); }, S_IFIFO},
      {"65 KiB",
       [&](const fs::path& p, const std::string& wanted) {
         write(p, "{" + wanted + R"(, "pad": ")" + std::string(65 * 1024, 'x') + "\"}");
       },
       S_IFREG},
      {"a folder", [](const fs::path& p, const std::string&) { fs::create_directory(p); }, S_IFDIR},
  };
  // The device kinds only where a node of the test's own can be made (as root).
  if (test::can_make_devices()) {
    kinds.push_back({"a zero device",
                     [](const fs::path& p, const std::string&) { ASSERT_TRUE(test::make_zero_device(p)); },
                     S_IFCHR});
    kinds.push_back({"a link to a zero device",
                     [](const fs::path& p, const std::string&) {
                       const fs::path device = p.parent_path() / "zero";
                       ASSERT_TRUE(test::make_zero_device(device));
                       fs::create_symlink(device, p);
                     },
                     S_IFCHR});
  }
  for (const Kind& kind : kinds) {
    for (const std::string file : {".usage_ping", "settings.json", ".first_run_done"}) {
      SCOPED_TRACE(file + " is " + kind.name);
      std::error_code ec;
      fs::remove_all(data, ec);
      fs::create_directories(data);
      const fs::path p = data / file;
      // What a readable file would make the start do differently.
      const std::string wanted = file == ".usage_ping"     ? R"("uses": 4, "nag": 1)"
                                 : file == "settings.json" ? R"("output_format": "PNG", "mode": "size")"
                                                           : R"("flag": 1)";
      kind.make(p, wanted);
      {
        const test::FifoGuard guard(p, 20s);
        const auto t0 = std::chrono::steady_clock::now();
        auto ui = start();
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 60s);  // generous: only a hang fails
        if (file == ".first_run_done") {
          EXPECT_FALSE(about_scheduled());
        } else {
          EXPECT_TRUE(about_scheduled());
          EXPECT_EQ(read_file(data / ".first_run_done"), "1.0.0");
        }
        // The settings read as empty: the defaults.
        EXPECT_EQ(test::widget_var(root(), "output_format_combo", "-textvariable"), "JPEG");
        EXPECT_EQ(test::shown_mode(root()), "auto");
        // A switch of the theme saves the settings as closing the window does; before any dialog
        // of the start has opened, so no grab stands in the way.
        test::click(test::named(root(), "theme_btn"));
        EXPECT_FALSE(guard.released()) << "the start waited on the FIFO";
        if (file == ".first_run_done") {
          EXPECT_FALSE(about_opened_at_start());
        } else {
          EXPECT_TRUE(about_opened_at_start());
        }
        stop(ui);
      }
      if (file == ".first_run_done") {
        EXPECT_TRUE(fs::exists(fs::symlink_status(p)));
        // The usage state as a first start writes it.
        EXPECT_EQ(usage_state().value("uses", -1), 1);
        EXPECT_EQ(usage_state().value("nag", -1), 1);
        continue;
      }
      EXPECT_TRUE(has_type(p, kind.type_after));
      if (file == ".usage_ping" && kind.type_after == S_IFREG) {
        // Read as the empty record, then replaced: this start's count, a new identifier.
        const json s = usage_state();
        EXPECT_EQ(s.value("uses", -1), 1);
        EXPECT_EQ(s.value("nag", -1), 1);
        EXPECT_EQ(s.value("id", "").size(), 42u);
        EXPECT_FALSE(s.contains("x") || s.contains("pad"));
      }
      if (file == "settings.json" && kind.type_after == S_IFREG) {
        EXPECT_EQ(json::parse(read_file(p)).value("output_format", ""), "JPEG");
      }
    }
  }
  EXPECT_TRUE(has_type("/dev/zero", S_IFCHR));
}

// One start sequence of the real window reads the usage state once and writes it once per change
// the start makes: the start with its new identifier, the reminder's count (while below the limit).
TEST_F(StartupTest, OneStartReadsTheUsageStateOnceAndWritesOncePerChange) {
  const std::vector<std::pair<long long, long long>> expected{{1, 2}, {1, 2}, {1, 1}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("start " + std::to_string(i + 1));
    const UsageStateIo before = usage_state_io();
    auto ui = start();
    const UsageStateIo after = usage_state_io();
    EXPECT_EQ(after.reads - before.reads, expected[i].first);
    EXPECT_EQ(after.writes - before.writes, expected[i].second);
    stop(ui);
  }
  EXPECT_EQ(usage_state().value("uses", -1), 3);
  EXPECT_EQ(usage_state().value("nag", -1), 2);
}

// With a report that succeeds, its marking on the usage worker is the one more write: still one
// read for the whole start.
TEST_F(LiveTest, AReportedStartReadsTheUsageStateOnce) {
  server.route_one("/kavro/counter.php", {{"status", 204}});
  KAVROCompressorController controller;
  KAVROResponsiveUI::Options opt;
  opt.allow_dnd = false;
  opt.update_check_url = std::string();
  opt.usage_url = server.url("/kavro/counter.php");
  opt.ca_file = server.ca_file();
  const UsageStateIo before = usage_state_io();
  auto ui = std::make_unique<KAVROResponsiveUI>(app(), controller, opt);
  const fs::path state = appdata() / "KAVROPro" / ".usage_ping";
  ASSERT_TRUE(pump_until(
      [&] {
        const std::string text = read_file(state);
        return !text.empty() && json::parse(text).value("installed", false);
      },
      20s));
  const UsageStateIo after = usage_state_io();
  EXPECT_EQ(after.reads - before.reads, 1);
  EXPECT_EQ(after.writes - before.writes, 3);  // the start with its identifier, the reminder, the marking
  const json s = json::parse(read_file(state));
  EXPECT_EQ(s.value("uses", -1), 0);
  EXPECT_EQ(s.value("nag", -1), 1);
  test::request_close(app());
  ui.reset();
}
