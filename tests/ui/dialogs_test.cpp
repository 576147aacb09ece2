// The information dialogs on their own: the shared modal frame (title, colours, transient, grab,
// centring), the About, licence, donation and update dialogs' texts, fonts and colours in both
// themes, and which of them Escape closes. Built on the test's root; each dialog's widgets are
// found by their names and read back through Tcl, its buttons and links driven by clicks.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "harness.h"
#include "tk/photo.h"
#include "ui_test_util.h"
#include "views/dialogs/about_dialog.h"
#include "views/dialogs/donation_dialog.h"
#include "views/dialogs/licence_dialog.h"
#include "views/dialogs/modal_dialog.h"
#include "views/dialogs/update_dialog.h"

using namespace kavro;
using namespace std::chrono_literals;

namespace {

// Pairs a label for the trace messages with one of the application's palettes. The palette is
// pointed to, not copied, so a test switches theme by assigning this pointer to the fixture's
// `palette` before it opens a dialog.
struct Theme {
  const char* name;
  const Palette* palette;
};
const Theme kThemes[] = {{"dark", &AppConfig::DARK}, {"light", &AppConfig::LIGHT}};

// While it lives, `winfo x|y|rootx|rooty .` answer what a window manager reports for a main
// window whose frame starts at (frame_x, frame_y) and whose client area starts at (client_x,
// client_y); every other `winfo` query is handed on unchanged.
class WindowManagerGeometry {
 public:
  // One instance may live at a time: a second would try to rename `::winfo` to a name that is
  // already taken, which Tcl refuses. The answers go into a global Tcl dict before the command is
  // replaced, because the replacement reads that dict on queries about `.`.
  WindowManagerGeometry(tk::Interp& in, int frame_x, int frame_y, int client_x, int client_y) : in_(in) {
    in_.call("set", "::kavro_test_wm",
             tk::list("x", frame_x, "y", frame_y, "rootx", client_x, "rooty", client_y));
    in_.eval_literal(
        "rename ::winfo ::kavro_test_real_winfo\n"
        "proc ::winfo {what args} {\n"
        "  if {$args eq {.} && [dict exists $::kavro_test_wm $what]} {return [dict get $::kavro_test_wm "
        "$what]}\n"
        "  return [uplevel 1 [list ::kavro_test_real_winfo $what {*}$args]]\n"
        "}\n");
  }
  // Deletes the replacement before renaming the real command back, since Tcl will not rename onto
  // an existing command. A destructor must not let an exception out, as that would end the whole
  // test run, so a failure is recorded against the current test instead.
  ~WindowManagerGeometry() {
    try {
      in_.eval_literal("rename ::winfo {}\nrename ::kavro_test_real_winfo ::winfo\n");
    } catch (const std::exception& e) {
      ADD_FAILURE() << "restoring winfo: " << e.what();
    }
  }
  // A copy would run the restoring script twice, and the second run would delete the real `winfo`.
  WindowManagerGeometry(const WindowManagerGeometry&) = delete;
  WindowManagerGeometry& operator=(const WindowManagerGeometry&) = delete;

 private:
  // Borrowed: the interpreter has to outlive this object, whose destructor still evaluates a
  // script in it.
  tk::Interp& in_;
};

// Fixture for the dialog tests. A test picks a palette, opens a dialog with env(), finds the
// toplevel by name with dialog() and its widgets with part(), then compares options read back as
// strings. Tests that open several dialogs in turn close one before the next so that the
// toplevel's name and the grab are free again.
class DialogsTest : public test::GuiTest {
 protected:
  // Read through the callback that env() builds, so the value at the moment of that call counts.
  // Set it before opening a dialog to get that theme.
  const Palette* palette = &AppConfig::DARK;
  tk::Photo icon;

  // Gives the main window a known size and position and waits until it is on screen, because the
  // centring checks use its real coordinates. A failed ASSERT here makes GoogleTest skip the test
  // body.
  void SetUp() override {
    test::GuiTest::SetUp();
    app().call("wm", "geometry", ".", "820x640+40+30");
    ASSERT_TRUE(wait_viewable(root()));
  }
  DialogEnv env() {
    // Created on first use and then kept, so that dialogs opened later in the same test share one
    // image and its name can be compared with a label's `-image`. The palette callback captures
    // `this` and must not be called after the fixture is gone.
    if (!icon) icon = tk::Photo::blank(app(), 64, 64);
    return DialogEnv{root(), [this]() -> const Palette& { return *palette; }, icon};
  }
  std::string cget(const tk::Widget& w, const char* option) const { return w.cget_str(option); }
  // Tk answers `pack info` with a flat list of option and value in turn, so the search steps by
  // two and the value follows its option. A pair such as `10 0` is one element of that list. An
  // absent option gives "?", which none of the expected values equals; a widget that is not packed
  // makes Tcl raise an error instead.
  std::string pack_opt(const tk::Widget& w, const char* option) const {
    const auto info = app().call("pack", "info", w).to_strings();
    for (size_t i = 0; i + 1 < info.size(); i += 2)
      if (info[i] == option) return info[i + 1];
    return "?";
  }
  // Tk lists the children in packing order, so comparing this list checks the layout's order and
  // also catches a widget too many or too few.
  std::vector<std::string> slaves(const tk::Widget& w) const {
    return app().call("pack", "slaves", w).to_strings();
  }
  // The open dialog whose toplevel is named `name`, once it is mapped; the widget named `name`
  // inside a dialog.
  tk::Widget dialog(const char* name) const {
    tk::Widget dlg = test::named(root(), name);
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
    // returning void. A dialog that does not appear is reported and the test goes on.
    EXPECT_TRUE(wait_viewable(dlg)) << name;
    return dlg;
  }
  static tk::Widget part(const tk::Widget& dlg, std::string_view name) { return test::named(dlg, name); }
  // Whether `dlg` holds no widget named `name`.
  static bool lacks(const tk::Widget& dlg, std::string_view name) {
    std::vector<tk::Widget> found;
    test::find_named(dlg, name, found);
    return found.empty();
  }
  // A button's text and glyph labels (their widget names are "text" and "icon").
  static tk::Widget text_of(const tk::Widget& b) { return b.child("text"); }
  static tk::Widget glyph_of(const tk::Widget& b) { return b.child("icon"); }
  // A button's background with the pointer off it, and with the pointer over it (the pointer
  // leaves again).
  std::string resting_bg(const tk::Widget& b) const {
    realize(b);
    app().call("event", "generate", b, "<Leave>");
    return cget(b, "-background");
  }
  std::string hover_bg(const tk::Widget& b) const {
    realize(b);
    app().call("event", "generate", b, "<Enter>");
    // `event generate` runs the bindings before it returns, so the hover colour can be read at
    // once. It has to be read before the `<Leave>` below, which puts the resting colour back.
    std::string bg = cget(b, "-background");
    app().call("event", "generate", b, "<Leave>");
    return bg;
  }
  // The dialog is placed, mapped and holds the grab.
  void expect_modal(const tk::Widget& dlg, const std::string& title) {
    // A fatal failure leaves this helper but not the test that called it, so the caller's later
    // checks still run.
    ASSERT_TRUE(wait_viewable(dlg));
    EXPECT_EQ(tcl("wm", "title", dlg), title);
    EXPECT_EQ(tcl("wm", "transient", dlg), ".");
    EXPECT_EQ(tcl("wm", "resizable", dlg), "0 0");
    // The grab may be taken only after some events have been handled, so this waits for it instead
    // of reading once. "local" below means that the grab shuts out the application's other windows
    // and leaves other programs alone.
    EXPECT_TRUE(pump_until([&] { return tcl("grab", "current") == dlg.path(); })) << title;
    EXPECT_EQ(tcl("grab", "status", dlg), "local");
    // Centred over the main window's client area, from the requested size.
    const tk::Widget r = root();
    // Uses the requested size, not the current one, since the requested size is what the widgets
    // ask for whatever the toplevel measures at the moment.
    const std::string want =
        centred_geometry(r.winfo_int("rootx"), r.winfo_int("rooty"), r.winfo_int("width"),
                         r.winfo_int("height"), dlg.winfo_int("reqwidth"), dlg.winfo_int("reqheight"));
    const std::string geometry = tcl("wm", "geometry", dlg);
    // `wm geometry` answers in the form `400x300+300+200`; cutting at the first plus sign leaves
    // `+300+200`. A negative offset is written `+-700+170`, so the cut works there too.
    EXPECT_EQ(geometry.substr(geometry.find('+')), want) << title;
    // Checks where the window really ended up, beside the position that was asked for. The two
    // agree as long as no title bar or border shifts the client area away from the toplevel's
    // corner.
    EXPECT_EQ("+" + std::to_string(dlg.winfo_int("rootx")) + "+" + std::to_string(dlg.winfo_int("rooty")),
              want);
  }
  // Sends Escape to the focused dialog; returns whether the dialog is gone afterwards.
  bool escape_closes(const tk::Widget& dlg, const tk::Widget& focus) {
    // Tk sends generated key events to the window that has the focus, so the focus is forced onto
    // the target and the change is processed before Escape is sent.
    app().call("focus", "-force", focus);
    update();
    app().call("event", "generate", focus, "<Escape>");
    // Leaves time for a close that runs from the event loop. For the dialogs that must stay open,
    // this is also the time in which a wrong close would show.
    pump_for(50ms);
    return !dlg.exists();
  }
};

}  // namespace

// Checks the position arithmetic by itself, without opening a window: the main window's corner
// plus half the spare room on each axis, where negative spare room counts as zero.
TEST(CentredGeometry, OffsetsFromTheMainWindowsClientArea) {
  struct Case {
    int rx, ry, rw, rh, w, h;
    const char* want;
  };
  // First case: 100 + (800 - 400) / 2 = 300 and 50 + (600 - 300) / 2 = 200. In the second the
  // spare room is 401 and 301, and the halves 200.5 and 150.5 lose their fraction. In the third it
  // is -100 on both axes, so the offset stays at the corner. In the fourth, -900 + 200 = -700 is
  // written `+-700`, because Tk reads a plain `-700` as a distance from the right edge of the
  // screen.
  const Case cases[] = {
      {100, 50, 800, 600, 400, 300, "+300+200"},
      {100, 50, 801, 601, 400, 300, "+300+200"},    // halves round down
      {100, 50, 300, 200, 400, 300, "+100+50"},     // larger than the window: its corner
      {-900, 20, 800, 600, 400, 300, "+-700+170"},  // a monitor left of the primary one
      {-900, -500, 100, 100, 400, 300, "+-900+-500"},
      {0, 0, 400, 300, 400, 300, "+0+0"},
  };
  for (const Case& c : cases) EXPECT_EQ(centred_geometry(c.rx, c.ry, c.rw, c.rh, c.w, c.h), c.want);
}

TEST_F(DialogsTest, EveryDialogIsAModalFrameCentredOverTheWindowAndOnlyTheLicenceClosesOnEscape) {
  // `open` is a callable so that env() runs when the case is reached, with the theme chosen by
  // then, and not while the table is being built.
  struct Case {
    std::string title;
    const char* toplevel;
    const char* body;
    std::function<void()> open;
    bool escape_closes;
  };
  const nlohmann::json info = {{"version", "1.1.0"}, {"notes", "Perbaikan tema & tata letak."}};
  const std::vector<Case> cases = {
      {"Tentang KAVRO Pro", "about_dialog", "about_body", [&] { AboutDialog::show(env(), {}); }, false},
      {"Lisensi KAVRO Pro", "licence_dialog", "licence_body", [&] { LicenceDialog::show(env()); }, true},
      {"Dukung KAVRO Pro", "donation_dialog", "donation_body", [&] { DonationDialog::show(env(), {}); },
       false},
      {"Pembaruan Tersedia", "update_dialog", "update_body", [&] { UpdateDialog::show(env(), info, {}); },
       false},
  };
  struct Pad {
    const char* padx;
    const char* pady;
  };
  // Padding around the dialog's body, looked up by title. `at()` throws on a title that is missing
  // here, so a new case needs an entry in both tables.
  const std::map<std::string, Pad> pads = {{"Tentang KAVRO Pro", {"34", "26"}},
                                           {"Lisensi KAVRO Pro", {"28", "22"}},
                                           {"Dukung KAVRO Pro", {"34", "26"}},
                                           {"Pembaruan Tersedia", {"30", "24"}}};
  for (const Theme& theme : kThemes) {
    palette = theme.palette;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.title + " / " + theme.name);
      c.open();
      const tk::Widget dlg = test::named(root(), c.toplevel);
      const tk::Widget body = part(dlg, c.body);
      EXPECT_EQ(body.parent(), dlg);
      expect_modal(dlg, c.title);
      EXPECT_EQ(cget(dlg, "-background"), palette->bg2);
      EXPECT_EQ(cget(body, "-background"), palette->bg2);
      EXPECT_EQ(pack_opt(body, "-padx"), pads.at(c.title).padx);
      EXPECT_EQ(pack_opt(body, "-pady"), pads.at(c.title).pady);
      // Comes after the checks on the frame because it may destroy the dialog. The focus goes to
      // the body, a plain child of the toplevel, so Escape is sent from inside the dialog and not
      // to the toplevel itself.
      EXPECT_EQ(escape_closes(dlg, body), c.escape_closes);
      // Dialogs that ignore Escape are removed by hand. Left open, they would keep the grab and
      // the name that the next theme's round looks up.
      if (dlg.exists()) dlg.destroy();
      update();
      EXPECT_EQ(tcl("grab", "current"), "");
    }
  }
}

// A check at start and one from the About dialog may open two update dialogs at once: each has
// its own toplevel and its own widgets, and the first name is free again once its dialog closed.
TEST_F(DialogsTest, ADialogOpenedWhileOneOfItsKindIsOpenGetsAToplevelOfItsOwn) {
  const nlohmann::json info = {{"version", "1.1.0"}, {"notes", "Baru."}};
  // Searches by class and title, because the second toplevel cannot have the name the first one
  // already uses and the test does not assume what it is called instead.
  const auto open_ones = [&] {
    std::vector<tk::Widget> out;
    for (const tk::Widget& w : root().children())
      if (tcl("winfo", "class", w) == "Toplevel" && tcl("wm", "title", w) == "Pembaruan Tersedia")
        out.push_back(w);
    return out;
  };
  UpdateDialog::Ptr first = UpdateDialog::show(env(), info, {});
  UpdateDialog::Ptr second = UpdateDialog::show(env(), info, {});
  const tk::Widget one = dialog("update_dialog");
  const std::vector<tk::Widget> both = open_ones();
  ASSERT_EQ(both.size(), 2u);
  // The order of the main window's children is not relied on: whichever of the two is not `one` is
  // the later dialog.
  const tk::Widget two = both[0] == one ? both[1] : both[0];
  ASSERT_NE(two, one);
  for (const tk::Widget& dlg : both) {
    EXPECT_EQ(cget(text_of(part(dlg, "update_download_btn")), "-text"), "Unduh Sekarang") << dlg.path();
    EXPECT_EQ(cget(part(dlg, "update_status"), "-text"), "") << dlg.path();
  }
  // Each object drives its own dialog.
  second->show_no_address();
  EXPECT_EQ(cget(part(one, "update_status"), "-text"), "");
  EXPECT_EQ(cget(part(two, "update_status"), "-text"), "[!] Metadata rilis tidak memuat alamat berkas.");
  first->show_running();
  EXPECT_EQ(cget(text_of(part(one, "update_download_btn")), "-text"), "Mengunduh...");
  EXPECT_EQ(cget(text_of(part(two, "update_download_btn")), "-text"), "Unduh Sekarang");
  // The later one holds the grab: it closes first, then the earlier one.
  first.reset();
  second.reset();
  for (const tk::Widget& dlg : {two, one}) {
    test::click(part(dlg, "update_later_btn"));
    update();
    EXPECT_FALSE(dlg.exists()) << dlg.path();
  }
  // The next one takes the free name and starts afresh.
  UpdateDialog::show(env(), info, {});
  // `one` still holds the path of the dialog closed above. Finding exactly that widget shows that
  // the new toplevel took over the freed name, and the checks below show that it kept neither the
  // old status text nor the "Mengunduh..." label.
  EXPECT_EQ(open_ones(), std::vector<tk::Widget>{one});
  EXPECT_EQ(cget(part(one, "update_status"), "-text"), "");
  EXPECT_EQ(cget(text_of(part(one, "update_download_btn")), "-text"), "Unduh Sekarang");
}

TEST_F(DialogsTest, ADialogWiderThanTheWindowStartsAtItsCorner) {
  // Lowers the minimum size first, as a larger minimum would stop the window from shrinking to
  // 300x200 and the dialog might then fit inside it.
  app().call("wm", "minsize", ".", 1, 1);
  app().call("wm", "geometry", ".", "300x200+60+70");
  // The resize takes effect through the event loop, so the dialog is opened once the new width is
  // reported. With an 80-column, 18-line text box the licence dialog exceeds 300x200 on both axes,
  // and both offsets fall back to the corner.
  pump_until([&] { return root().winfo_int("width") == 300; });
  update();
  LicenceDialog::show(env());
  const tk::Widget dlg = dialog("licence_dialog");
  EXPECT_EQ(dlg.winfo_int("rootx"), root().winfo_int("rootx"));
  EXPECT_EQ(dlg.winfo_int("rooty"), root().winfo_int("rooty"));
}

// Under a window manager the main window's frame (title bar, borders) starts above and left of
// its client area; every dialog centres over the client area, whatever the frame's size.
TEST_F(DialogsTest, DialogsCentreOverTheClientAreaNotTheWindowManagersFrame) {
  // The window's real size is enough here: the replaced `winfo` answers positions only and passes
  // width and height through.
  const int width = root().winfo_int("width");
  const int height = root().winfo_int("height");
  const nlohmann::json info = {{"version", "1.1.0"}, {"notes", "Baru."}};
  const std::vector<std::pair<std::string, std::function<void()>>> dialogs = {
      {"about_dialog", [&] { AboutDialog::show(env(), {}); }},
      {"licence_dialog", [&] { LicenceDialog::show(env()); }},
      {"donation_dialog", [&] { DonationDialog::show(env(), {}); }},
      {"update_dialog", [&] { UpdateDialog::show(env(), info, {}); }},
  };
  for (const auto& [name, open] : dialogs) {
    SCOPED_TRACE(name);
    std::string geometry;
    std::string want;
    {
      // A frame 8 pixels wide at the sides with a 32-pixel title bar.
      const WindowManagerGeometry wm(app(), 100, 60, 108, 92);
      // With these numbers, a dialog that centred from `winfo x` and `winfo y` would start from
      // 100, 60 instead of 108, 92 and land 8 pixels too far left and 32 too high.
      open();
      const tk::Widget dlg = test::named(root(), name);
      // Both strings are taken while the simulated frame is in force and the dialog still exists.
      // The comparison can then wait until the real `winfo` is back.
      geometry = tcl("wm", "geometry", dlg);
      want = centred_geometry(108, 92, width, height, dlg.winfo_int("reqwidth"), dlg.winfo_int("reqheight"));
      dlg.destroy();
    }
    EXPECT_EQ(geometry.substr(geometry.find('+')), want);
    update();
  }
}

TEST_F(DialogsTest, AboutDialogTextsFontsAndColours) {
  for (const Theme& theme : kThemes) {
    SCOPED_TRACE(theme.name);
    palette = theme.palette;
    const Palette& t = *palette;
    AboutDialog::show(env(), {});
    const tk::Widget a = dialog("about_dialog");
    const auto w = [&](std::string_view name) { return part(a, name); };
    // `fg` names a palette role, not a colour. It is looked up in the current palette, so one
    // table serves both themes.
    struct Row {
      const char* name;
      std::string text;
      const char* font;
      const char* fg;
    };
    const Row rows[] = {
        {"about_name", "KAVRO Pro", "{Segoe UI} 18 bold", "fg"},
        {"about_version", "Versi 1.0.0", "{Segoe UI} 9 bold", "accent"},
        {"about_licence_link", "Lisensi MIT", "{Segoe UI} 8 underline", "accent"},
        {"about_description", AppConfig::APP_DESCRIPTION, "{Segoe UI} 10", "fg3"},
        {"about_developer", "Dikembangkan oleh: " + AppConfig::APP_AUTHOR, "{Segoe UI} 9 bold", "fg2"},
        {"about_contact_link", "Email: " + AppConfig::CONTACT_EMAIL, "{Segoe UI} 9 underline", "accent"},
        {"about_support_caption", "Dukung pengembangan aplikasi ini", "{Segoe UI} 9", "fg2"},
        {"about_support_link", AppConfig::SUPPORT_URL, "{Segoe UI} 10 underline", "accent"},
    };
    for (const Row& r : rows) {
      EXPECT_EQ(cget(w(r.name), "-text"), r.text) << r.name;
      EXPECT_EQ(cget(w(r.name), "-font"), r.font) << r.text;
      EXPECT_EQ(cget(w(r.name), "-foreground"), t.role(r.fg).value()) << r.text;
      EXPECT_EQ(cget(w(r.name), "-background"), t.bg2) << r.text;
    }
    for (const char* l : {"about_licence_link", "about_contact_link", "about_support_link"})
      EXPECT_EQ(cget(w(l), "-cursor"), "hand2") << l;
    const tk::Widget privacy = w("about_privacy");
    EXPECT_EQ(cget(privacy, "-text"),
              "Aplikasi mengirim statistik pemakaian maksimal sekali sehari (versi, sistem operasi, dan ID "
              "instalasi "
              "acak) untuk menghitung jumlah instalasi dan perangkat aktif. ID tersebut bukan identitas "
              "pribadi dan "
              "tidak memuat nama atau email.");
    EXPECT_EQ(cget(privacy, "-wraplength"), "360");
    EXPECT_EQ(cget(privacy, "-justify"), "center");
    EXPECT_EQ(cget(privacy, "-foreground"), t.fg3);
    EXPECT_EQ(cget(privacy, "-font"), "{Segoe UI} 8");
    // The icon left of the text column, 14 pixels apart; the column's lines start at its left edge.
    const tk::Widget icon_label = w("about_icon");
    EXPECT_EQ(cget(icon_label, "-image"), icon.name());
    EXPECT_EQ(slaves(w("about_identity")),
              (std::vector<std::string>{icon_label.path(), w("about_titles").path()}));
    // A pair gives the left and then the right padding, so the gap lies between the icon and the
    // text column.
    EXPECT_EQ(pack_opt(icon_label, "-padx"), "0 14");
    EXPECT_EQ(slaves(w("about_titles")),
              (std::vector<std::string>{w("about_name").path(), w("about_version").path(),
                                        w("about_licence_link").path()}));
    for (const char* n : {"about_name", "about_version", "about_licence_link"})
      EXPECT_EQ(pack_opt(w(n), "-anchor"), "w") << n;
    // `winfo x` is relative to the parent, and both labels are packed in `about_titles`, so equal
    // values mean one common left edge.
    EXPECT_EQ(w("about_name").winfo_int("x"), w("about_licence_link").winfo_int("x"));
    // Spacing above each line of the body, top to bottom.
    const std::pair<const char*, const char*> lines[] = {
        {"about_identity", "0"},        {"about_description", "10 0"}, {"about_developer", "8 0"},
        {"about_contact_link", "2 0"},  {"about_privacy", "6 0"},      {"about_separator", "16"},
        {"about_support_caption", "0"}, {"about_support_link", "4 0"}, {"about_actions", "18 0"}};
    // Collects the paths in the expected order while the padding is checked, then compares them
    // with the packed children in one step. In the table, `10 0` is space above only, while a
    // single number such as `16` applies above and below.
    std::vector<std::string> order;
    for (const auto& [name, pady] : lines) {
      order.push_back(w(name).path());
      EXPECT_EQ(pack_opt(w(name), "-pady"), pady) << name;
    }
    EXPECT_EQ(slaves(w("about_body")), order);
    const tk::Widget separator = w("about_separator");
    EXPECT_EQ(cget(separator, "-background"), t.border);
    EXPECT_EQ(cget(separator, "-height"), "1");
    EXPECT_EQ(pack_opt(separator, "-fill"), "x");
    // Buttons: primary "Buka Saweria", secondary "Cek Pembaruan" (accent icon) and "Tutup".
    struct Button {
      const char* name;
      const char* text;
      const char* icon;
      const char* bg;
      const char* fg;
      const char* icon_fg;
      const char* padx;
    };
    const Button buttons[] = {
        {"about_support_btn", "Buka Saweria", "heart", "accent", "on_accent", "on_accent", "0 10"},
        {"about_check_btn", "Cek Pembaruan", "refresh", "bg3", "fg", "accent", "0 10"},
        {"about_close_btn", "Tutup", "cross", "bg3", "fg", "fg3", "0"}};
    std::vector<std::string> row;
    for (const Button& b : buttons) {
      const tk::Widget button = w(b.name);
      row.push_back(button.path());
      EXPECT_EQ(cget(text_of(button), "-text"), b.text);
      EXPECT_EQ(cget(glyph_of(button), "-text"), glyph(b.icon)) << b.text;
      EXPECT_EQ(resting_bg(button), t.role(b.bg).value()) << b.text;  // the pointer may have rested on it
      EXPECT_EQ(cget(text_of(button), "-foreground"), t.role(b.fg).value()) << b.text;
      EXPECT_EQ(cget(glyph_of(button), "-foreground"), t.role(b.icon_fg).value()) << b.text;
      // Primary buttons go from `accent` to `accent2` under the pointer, the others from `bg3` to
      // `bg4`. The conversion to std::string matters: comparing two `const char*` would compare
      // addresses, not text.
      EXPECT_EQ(hover_bg(button), t.role(std::string(b.bg) == "accent" ? "accent2" : "bg4").value())
          << b.text;
      EXPECT_EQ(pack_opt(button, "-padx"), b.padx) << b.text;
      EXPECT_EQ(pack_opt(text_of(button), "-pady"), "9");
      EXPECT_EQ(cget(glyph_of(button), "-font"), "{Segoe MDL2 Assets} 16");
    }
    EXPECT_EQ(slaves(w("about_actions")), row);
    // Destroyed directly, since closing through the button has a test of its own; the next theme
    // needs the name free.
    a.destroy();
  }
}

TEST_F(DialogsTest, AboutDialogActionsAndOnlyTutupCloses) {
  std::vector<std::string> ran;
  // The callbacks are given by position: licence, contact, support, check. Each one logs a word,
  // so both the choice of action and the order of the clicks can be read from `ran`.
  AboutDialog::Actions actions{[&] { ran.push_back("license"); }, [&] { ran.push_back("contact"); },
                               [&] { ran.push_back("support"); }, [&] { ran.push_back("check"); }};
  AboutDialog::show(env(), actions);
  const tk::Widget a = dialog("about_dialog");
  for (const char* w : {"about_licence_link", "about_contact_link", "about_support_link", "about_support_btn",
                        "about_check_btn"})
    test::click(part(a, w));
  update();
  // Five clicks reach four actions: the support link and the "Buka Saweria" button run the same
  // one, so "support" appears twice in a row.
  EXPECT_EQ(ran, (std::vector<std::string>{"license", "contact", "support", "support", "check"}));
  EXPECT_TRUE(a.exists());
  test::click(part(a, "about_close_btn"));
  update();
  EXPECT_FALSE(a.exists());
  EXPECT_EQ(tcl("grab", "current"), "");
}

TEST_F(DialogsTest, LicenceDialogShowsTheWholeTextReadOnlyWithAScrollbar) {
  for (const Theme& theme : kThemes) {
    SCOPED_TRACE(theme.name);
    palette = theme.palette;
    const Palette& t = *palette;
    LicenceDialog::show(env());
    const tk::Widget dlg = dialog("licence_dialog");
    const tk::Widget heading = part(dlg, "licence_heading");
    const tk::Widget version = part(dlg, "licence_version");
    const tk::Widget summary = part(dlg, "licence_summary");
    const tk::Widget frame = part(dlg, "licence_frame");
    const tk::Widget teks = part(dlg, "licence_text");
    const tk::Widget scrollbar = part(dlg, "licence_scrollbar");
    const tk::Widget tutup = part(dlg, "licence_close_btn");
    EXPECT_EQ(cget(heading, "-text"), "Lisensi MIT");
    EXPECT_EQ(cget(heading, "-font"), "{Segoe UI} 14 bold");
    EXPECT_EQ(cget(heading, "-foreground"), t.fg);
    EXPECT_EQ(cget(version, "-text"), "KAVRO Pro versi 1.0.0");
    EXPECT_EQ(cget(version, "-font"), "{Segoe UI} 9");
    EXPECT_EQ(cget(version, "-foreground"), t.fg3);
    EXPECT_EQ(pack_opt(version, "-pady"), "2 6");
    EXPECT_EQ(
        cget(summary, "-text"),
        "Ringkasan: aplikasi ini boleh dipakai, disalin, diubah, dan dibagikan secara bebas, termasuk untuk "
        "keperluan komersial, selama pemberitahuan hak cipta dan izin ini disertakan. Aplikasi diberikan apa "
        "adanya, tanpa jaminan. Teks berbahasa Inggris di bawah ini adalah versi yang mengikat secara "
        "hukum.");
    EXPECT_EQ(cget(summary, "-font"), "{Segoe UI} 9");
    EXPECT_EQ(cget(summary, "-foreground"), t.fg3);
    EXPECT_EQ(cget(summary, "-wraplength"), "600");
    EXPECT_EQ(cget(summary, "-justify"), "left");
    EXPECT_EQ(pack_opt(summary, "-anchor"), "w");
    EXPECT_EQ(pack_opt(summary, "-pady"), "0 10");
    // Both are packed in the dialog's body, so equal x values show that the wrapped summary starts
    // at the heading's left edge.
    EXPECT_EQ(summary.winfo_int("x"), heading.winfo_int("x"));
    EXPECT_EQ(slaves(part(dlg, "licence_body")),
              (std::vector<std::string>{heading.path(), version.path(), summary.path(), frame.path(),
                                        tutup.path()}));
    EXPECT_EQ(cget(frame, "-background"), t.bg3);
    EXPECT_EQ(cget(frame, "-highlightthickness"), "1");
    EXPECT_EQ(cget(frame, "-highlightbackground"), t.border);
    // The text box: the whole licence, unwrapped, read-only.
    EXPECT_EQ(tcl(teks, "get", "1.0", "end-1c"), AppConfig::LICENSE_TEXT);
    EXPECT_EQ(cget(teks, "-state"), "disabled");
    EXPECT_EQ(cget(teks, "-wrap"), "none");
    EXPECT_EQ(cget(teks, "-width"), "80");
    EXPECT_EQ(cget(teks, "-height"), "18");
    EXPECT_EQ(cget(teks, "-font"), "Consolas 9");
    EXPECT_EQ(cget(teks, "-background"), t.bg3);
    EXPECT_EQ(cget(teks, "-foreground"), t.fg);
    EXPECT_EQ(cget(teks, "-padx"), "12");
    EXPECT_EQ(cget(teks, "-pady"), "10");
    // Tk ignores an insert into a disabled text widget without raising an error, so the proof is
    // that the content reads back unchanged.
    tcl(teks, "insert", "1.0", "tampered");
    // `end-1c` leaves out the newline that a Tk text widget keeps after its content; without it
    // the comparison would fail by one character.
    EXPECT_EQ(tcl(teks, "get", "1.0", "end-1c"), AppConfig::LICENSE_TEXT);
    // 21 lines in an 18-line box: the slider covers part of the trough; scrolling reaches the end.
    EXPECT_EQ(cget(scrollbar, "-orient"), "vertical");
    // The scrollbar answers with two fractions, the top and the bottom of the visible part. At the
    // start these are 0.0 and roughly 18/21, about 0.86. The size is asserted first because both
    // elements are indexed below.
    const auto view = app().call(scrollbar, "get").to_strings();
    ASSERT_EQ(view.size(), 2u);
    EXPECT_EQ(std::stod(view[0]), 0.0);
    EXPECT_LT(std::stod(view[1]), 1.0);
    // Tk stops at the last full view, so asking for 1.0 puts the last line at the bottom of the
    // box. The update afterwards lets the text widget report its new view to the scrollbar before
    // that is read.
    tcl(teks, "yview", "moveto", 1.0);
    update();
    EXPECT_DOUBLE_EQ(std::stod(app().call(scrollbar, "get").to_strings()[1]), 1.0);
    EXPECT_EQ(slaves(frame), (std::vector<std::string>{teks.path(), scrollbar.path()}));
    EXPECT_EQ(pack_opt(teks, "-side"), "left");
    EXPECT_EQ(pack_opt(teks, "-fill"), "both");
    EXPECT_EQ(pack_opt(scrollbar, "-side"), "right");
    EXPECT_EQ(pack_opt(scrollbar, "-fill"), "y");
    // "Tutup": secondary, centred, 16 pixels below the box.
    EXPECT_EQ(cget(text_of(tutup), "-text"), "Tutup");
    EXPECT_EQ(resting_bg(tutup), t.bg3);
    EXPECT_EQ(cget(glyph_of(tutup), "-foreground"), t.fg3);
    EXPECT_EQ(pack_opt(tutup, "-pady"), "16 0");
    EXPECT_EQ(pack_opt(tutup, "-anchor"), "center");
    test::click(tutup);
    update();
    EXPECT_FALSE(dlg.exists());
  }
}

TEST_F(DialogsTest, EscapeInTheLicenceDialogLeavesTheAboutDialogBeneathItOpen) {
  AboutDialog::show(env(), {});
  const tk::Widget about = dialog("about_dialog");
  LicenceDialog::show(env());
  const tk::Widget licence = dialog("licence_dialog");
  // Waits until the licence dialog has taken the grab over from the About dialog, so that Escape
  // is sent with the two dialogs in their settled state.
  ASSERT_TRUE(pump_until([&] { return tcl("grab", "current") == licence.path(); }));
  // The focus is on the read-only text box this time, so Escape has to work from there as well as
  // from the dialog's body.
  EXPECT_TRUE(escape_closes(licence, part(licence, "licence_text")));
  EXPECT_TRUE(about.exists());
  // The grab is not handed back: the About dialog stays open without it.
  EXPECT_EQ(tcl("grab", "current"), "");
  // With no grab left and the focus back in the About dialog, Escape still must not close it.
  EXPECT_FALSE(escape_closes(about, part(about, "about_body")));
}

TEST_F(DialogsTest, DonationReminderTextsAndButtons) {
  for (const Theme& theme : kThemes) {
    SCOPED_TRACE(theme.name);
    palette = theme.palette;
    const Palette& t = *palette;
    // Declared inside the loop so that each theme counts from zero. The dialog's callback refers
    // to this variable, so the dialog has to be closed before the round ends, which the click on
    // "Tutup" does.
    int opened = 0;
    DonationDialog::show(env(), [&] { ++opened; });
    const tk::Widget dlg = dialog("donation_dialog");
    const tk::Widget heading = part(dlg, "donation_heading");
    const tk::Widget text = part(dlg, "donation_text");
    const tk::Widget link = part(dlg, "donation_link");
    const tk::Widget actions = part(dlg, "donation_actions");
    const tk::Widget saweria = part(dlg, "donation_support_btn");
    const tk::Widget tutup = part(dlg, "donation_close_btn");
    EXPECT_EQ(cget(heading, "-text"), "Aplikasi ini gratis dan tanpa iklan");
    EXPECT_EQ(cget(heading, "-font"), "{Segoe UI} 14 bold");
    EXPECT_EQ(cget(heading, "-foreground"), t.fg);
    EXPECT_EQ(
        cget(text, "-text"),
        "Bila KAVRO Pro membantu pekerjaan Anda, dukungan sekecil apa pun membuat pengembangannya terus "
        "berjalan.");
    EXPECT_EQ(cget(text, "-font"), "{Segoe UI} 9");
    EXPECT_EQ(cget(text, "-foreground"), t.fg3);
    EXPECT_EQ(cget(text, "-wraplength"), "340");
    EXPECT_EQ(cget(text, "-justify"), "center");
    EXPECT_EQ(cget(link, "-text"), AppConfig::SUPPORT_URL);
    EXPECT_EQ(cget(link, "-font"), "{Segoe UI} 10 underline");
    EXPECT_EQ(cget(link, "-foreground"), t.accent);
    EXPECT_EQ(cget(link, "-cursor"), "hand2");
    EXPECT_EQ(slaves(part(dlg, "donation_body")),
              (std::vector<std::string>{heading.path(), text.path(), link.path(), actions.path()}));
    EXPECT_EQ(pack_opt(text, "-pady"), "10 0");
    EXPECT_EQ(pack_opt(link, "-pady"), "10 0");
    EXPECT_EQ(pack_opt(actions, "-pady"), "18 0");
    EXPECT_EQ(slaves(actions), (std::vector<std::string>{saweria.path(), tutup.path()}));
    EXPECT_EQ(cget(text_of(saweria), "-text"), "Buka Saweria");
    EXPECT_EQ(cget(glyph_of(saweria), "-text"), glyph("heart"));
    EXPECT_EQ(resting_bg(saweria), t.accent);
    EXPECT_EQ(cget(text_of(saweria), "-foreground"), t.on_accent);
    EXPECT_EQ(pack_opt(saweria, "-padx"), "0 10");
    EXPECT_EQ(cget(text_of(tutup), "-text"), "Tutup");
    EXPECT_EQ(resting_bg(tutup), t.bg3);
    // The link and "Buka Saweria" open the page and leave the reminder open; "Tutup" opens nothing.
    test::click(link);
    test::click(saweria);
    update();
    EXPECT_EQ(opened, 2);
    EXPECT_TRUE(dlg.exists());
    test::click(tutup);
    update();
    EXPECT_FALSE(dlg.exists());
    EXPECT_EQ(opened, 2);
  }
}

TEST_F(DialogsTest, UpdateDialogShowsTheRecord) {
  // One release record and what the dialog should make of it. The record is passed as JSON because
  // fields may be absent or of another type than text.
  struct Case {
    nlohmann::json info;
    std::string version_line;
    std::string notes;  // "" = no notes label
  };
  // The line puts a "v" before whatever version is served, so `v1.1.0` gives `vv1.1.0`, and a
  // record without a version shows `v?`. Notes that are absent, empty, null or `false` give no
  // notes label.
  const Case cases[] = {
      {{{"version", "1.1.0"}, {"notes", "Perbaikan tema & tata letak.\nBaris kedua."}},
       "Versi baru v1.1.0 (Anda: v1.0.0)",
       "Perbaikan tema & tata letak.\nBaris kedua."},
      {{{"version", "v1.1.0"}}, "Versi baru vv1.1.0 (Anda: v1.0.0)", ""},
      {{{"notes", ""}, {"url", "https://example.invalid/a.zip"}}, "Versi baru v? (Anda: v1.0.0)", ""},
      {{{"version", "2.0"}, {"notes", nullptr}}, "Versi baru v2.0 (Anda: v1.0.0)", ""},
      {{{"version", "2.0"}, {"notes", false}}, "Versi baru v2.0 (Anda: v1.0.0)", ""},
      // The version as served, the longest the check delivers (64 bytes) and one over two lines.
      {{{"version", std::string(64, '9')}}, "Versi baru v" + std::string(64, '9') + " (Anda: v1.0.0)", ""},
      {{{"version", "1.1.0\nbeta"}}, "Versi baru v1.1.0\nbeta (Anda: v1.0.0)", ""},
  };
  for (const Theme& theme : kThemes) {
    palette = theme.palette;
    const Palette& t = *palette;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.version_line + " / " + theme.name);
      UpdateDialog::Ptr u = UpdateDialog::show(env(), c.info, {});
      const tk::Widget dlg = dialog("update_dialog");
      const tk::Widget heading = part(dlg, "update_heading");
      const tk::Widget version = part(dlg, "update_version");
      const tk::Widget separator = part(dlg, "update_separator");
      const tk::Widget actions = part(dlg, "update_actions");
      const tk::Widget status = part(dlg, "update_status");
      const tk::Widget unduh = part(dlg, "update_download_btn");
      const tk::Widget nanti = part(dlg, "update_later_btn");
      // The object keeps the record as it was passed in, including fields that the dialog does not
      // display.
      EXPECT_EQ(u->info, c.info);
      EXPECT_EQ(cget(heading, "-text"), "Pembaruan Tersedia");
      EXPECT_EQ(cget(heading, "-font"), "{Segoe UI} 15 bold");
      EXPECT_EQ(cget(heading, "-foreground"), t.fg);
      EXPECT_EQ(cget(version, "-text"), c.version_line);
      EXPECT_EQ(cget(version, "-font"), "{Segoe UI} 10 bold");
      EXPECT_EQ(cget(version, "-foreground"), t.accent);
      EXPECT_EQ(cget(version, "-wraplength"), "0");  // one line, however long
      EXPECT_EQ(pack_opt(version, "-pady"), "4 0");
      // The expected order is built step by step because the notes label sits between the version
      // and the separator in some cases and does not exist in the others.
      std::vector<std::string> order = {heading.path(), version.path()};
      if (!c.notes.empty()) {
        const tk::Widget notes = part(dlg, "update_notes");
        EXPECT_EQ(cget(notes, "-text"), c.notes);
        EXPECT_EQ(cget(notes, "-font"), "{Segoe UI} 9");
        EXPECT_EQ(cget(notes, "-foreground"), t.fg3);
        EXPECT_EQ(cget(notes, "-wraplength"), "340");
        EXPECT_EQ(cget(notes, "-justify"), "left");
        EXPECT_EQ(pack_opt(notes, "-pady"), "8 0");
        order.push_back(notes.path());
      } else {
        EXPECT_TRUE(lacks(dlg, "update_notes"));
      }
      order.insert(order.end(), {separator.path(), actions.path(), status.path()});
      EXPECT_EQ(slaves(part(dlg, "update_body")), order);
      for (const tk::Widget& w : {heading, version, actions, status})
        EXPECT_EQ(pack_opt(w, "-anchor"), "w") << w.path();
      EXPECT_EQ(pack_opt(separator, "-pady"), "16");
      EXPECT_EQ(cget(separator, "-background"), t.border);
      // Buttons and the empty status line.
      EXPECT_EQ(slaves(actions), (std::vector<std::string>{unduh.path(), nanti.path()}));
      EXPECT_EQ(cget(text_of(unduh), "-text"), "Unduh Sekarang");
      EXPECT_EQ(cget(glyph_of(unduh), "-text"), glyph("download"));
      EXPECT_EQ(resting_bg(unduh), t.accent);
      EXPECT_EQ(cget(glyph_of(unduh), "-foreground"), t.on_accent);
      EXPECT_EQ(pack_opt(unduh, "-padx"), "0 10");
      EXPECT_EQ(cget(text_of(nanti), "-text"), "Nanti");
      EXPECT_EQ(cget(glyph_of(nanti), "-text"), glyph("cross"));
      EXPECT_EQ(resting_bg(nanti), t.bg3);
      EXPECT_EQ(cget(glyph_of(nanti), "-foreground"), t.fg3);
      EXPECT_EQ(cget(status, "-text"), "");
      EXPECT_EQ(cget(status, "-foreground"), t.fg3);
      EXPECT_EQ(cget(status, "-wraplength"), "340");
      EXPECT_EQ(cget(status, "-justify"), "left");
      EXPECT_EQ(cget(status, "-anchor"), "w");
      EXPECT_EQ(pack_opt(status, "-pady"), "12 0");
      EXPECT_FALSE(u->_unduh_jalan);
      // "Nanti" closes it; the dialog's state goes with the window.
      UpdateDialog::Ref weak = u;
      test::click(nanti);
      // The test's own pointer has to go before the weak one can expire. If it still did not
      // expire, something other than the window would be keeping the object alive.
      u.reset();
      update();
      EXPECT_FALSE(dlg.exists());
      EXPECT_TRUE(weak.expired());
    }
  }
}

// The notes shown are the notes' first 2,000 characters and 30 lines, and end in "…" only when
// something was left out. On this screen every excerpt fits as it is.
TEST_F(DialogsTest, UpdateDialogNotesExcerptAtItsBounds) {
  // The ellipsis character in UTF-8. It comes on top of the 2,000 characters: a shortened text
  // shows 2,000 of its own and then this one.
  const std::string ell = "\xE2\x80\xA6";
  // Numbered lines from 1 to `n`. `final_break` decides whether the last one ends in a newline
  // too, which matters at the 30-line bound.
  const auto lines = [](int n, bool final_break) {
    std::string text;
    for (int i = 1; i <= n; ++i) text += "baris " + std::to_string(i) + (i < n || final_break ? "\n" : "");
    return text;
  };
  // Positions 0 to 3 of each group of five spell the word and position 4 is the space. 2,000 is a
  // multiple of five, so that text ends in a space, and the expected excerpt keeps this space
  // before the ellipsis.
  const auto words = [](std::size_t chars) {  // "kata kata ..." of exactly `chars` characters
    std::string text;
    while (text.size() < chars) text += text.size() % 5 == 4 ? ' ' : "kata"[text.size() % 5];
    return text;
  };
  // With its break a line has 70 characters, so 30 lines make 2,100. The excerpt holds 28 full
  // lines, 1,960 characters, and 40 dots of the 29th.
  const auto long_lines = [](int n) {  // lines of 69 characters and their breaks
    std::string text;
    for (int i = 0; i < n; ++i) text += std::string(69, '.') + "\n";
    return text;
  };
  // 29 lines of 66 characters and one of 56, each with its break: 2,000 characters in 30 lines.
  const std::string both_bounds = [] {
    std::string text;
    for (int i = 0; i < 29; ++i) text += std::string(66, '.') + "\n";
    // 29 × 67 = 1,943, and the last line adds 56 + 1 = 57, which makes exactly 2,000. Both bounds
    // are met at once and nothing is left out.
    return text + std::string(56, '.') + "\n";
  }();
  // Characters of two and four bytes. They show that the bound counts characters, not bytes, and
  // that a cut does not fall inside one of them.
  const std::string e_acute = "\xC3\xA9", smiley = "\xF0\x9F\x98\x80";
  struct Case {
    const char* name;
    std::string notes, shown;
  };
  // A break after the 30th line leaves the text whole, but one more newline starts a 31st line,
  // and although that line is empty the text counts as shortened. When the line bound cuts, the
  // 30th line's own break goes as well, so the ellipsis follows its last word directly.
  const Case cases[] = {
      {"30 lines, final break", lines(30, true), lines(30, true)},
      {"30 lines, no final break", lines(30, false), lines(30, false)},
      {"30 lines and an empty 31st", lines(30, true) + "\n", lines(30, false) + ell},
      {"31 lines", lines(31, false), lines(30, false) + ell},
      {"31 lines, final break", lines(31, true), lines(30, false) + ell},
      {"2,000 characters", words(2000), words(2000)},
      {"2,001 characters", words(2001), words(2000) + ell},
      {"2,000 characters, the last two bytes long", words(1999) + e_acute, words(1999) + e_acute},
      {"2,001 characters, the 2,000th two bytes long", words(1999) + e_acute + "x",
       words(1999) + e_acute + ell},
      {"2,001 characters, the 2,001st four bytes long", words(2000) + smiley, words(2000) + ell},
      {"2,000 characters in 30 lines, the last one's break the 2,000th", both_bounds, both_bounds},
      {"30 lines over 2,000 characters", long_lines(30), long_lines(28) + std::string(40, '.') + ell},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateDialog::Ptr u = UpdateDialog::show(env(), {{"version", "1.1.0"}, {"notes", c.notes}}, {});
    const tk::Widget dlg = dialog("update_dialog");
    // The excerpts are compared in full, which is meaningful only if the dialog fits the screen;
    // with too little height the notes give way, as the next test shows.
    ASSERT_LE(dlg.winfo_int("reqheight"), dlg.winfo_int("screenheight"));
    EXPECT_EQ(cget(part(dlg, "update_notes"), "-text"), c.shown);
    test::click(part(dlg, "update_later_btn"));
    update();
  }
}

// A screen with no room for any of the notes (its height, as `winfo` reports it, is made too small
// for the dialog without them): the notes label is emptied and unpacked, so the separator follows
// the version line.
TEST_F(DialogsTest, UpdateDialogWithoutRoomForNotesDropsTheirLabel) {
  // This replacement looks only at the query's name, so it reports a height of 100 for whichever
  // window is asked about. The other queries go through to the real command.
  app().eval_literal(
      "rename ::winfo ::kavro_test_real_winfo\n"
      "proc ::winfo {what args} {\n"
      "  if {$what eq {screenheight}} {return 100}\n"
      "  return [uplevel 1 [list ::kavro_test_real_winfo $what {*}$args]]\n"
      "}\n");
  // Puts `winfo` back however the test ends, including after an exception. It is created once the
  // renaming has succeeded, so there is something to restore.
  struct Restore {
    tk::Interp& in;
    ~Restore() {
      try {
        // The replacement has to be deleted first, because its name is the one the real command
        // returns to.
        in.eval_literal("rename ::winfo {}\nrename ::kavro_test_real_winfo ::winfo\n");
      } catch (const std::exception& e) {
        ADD_FAILURE() << "restoring winfo: " << e.what();
      }
    }
  } const restore{app()};
  UpdateDialog::Ptr u =
      UpdateDialog::show(env(), {{"version", "1.1.0"}, {"notes", "Perbaikan tema & tata letak."}}, {});
  const tk::Widget dlg = dialog("update_dialog");
  const tk::Widget notes = part(dlg, "update_notes");
  EXPECT_EQ(cget(notes, "-text"), "");
  // An empty manager name means that the label is no longer packed. The widget itself still
  // exists, unlike in a dialog opened without notes, where there is no such label at all.
  EXPECT_EQ(notes.manager(), "");
  EXPECT_EQ(
      slaves(part(dlg, "update_body")),
      (std::vector<std::string>{part(dlg, "update_heading").path(), part(dlg, "update_version").path(),
                                part(dlg, "update_separator").path(), part(dlg, "update_actions").path(),
                                part(dlg, "update_status").path()}));
}

TEST_F(DialogsTest, UpdateDialogDownloadButtonHandsOverTheDialog) {
  // Holds raw pointers for comparing identity, so the log does not keep the dialog object alive.
  std::vector<UpdateDialog*> clicked;
  UpdateDialog::Ptr u = UpdateDialog::show(env(), {{"version", "1.1.0"}},
                                           [&](const UpdateDialog::Ptr& d) { clicked.push_back(d.get()); });
  const tk::Widget unduh = part(dialog("update_dialog"), "update_download_btn");
  test::click(unduh);
  // The button is made of several widgets, so a click on its text label has to count like one on
  // the button itself. Two clicks give two calls: the button does not switch itself off after the
  // first, and the dialog stays open.
  test::click(text_of(unduh));
  update();
  EXPECT_EQ(clicked, (std::vector<UpdateDialog*>{u.get(), u.get()}));
  EXPECT_TRUE(u->exists());
}
