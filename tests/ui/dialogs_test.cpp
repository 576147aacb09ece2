// The information dialogs on their own: the shared modal frame (title, colours, transient, grab,
// centring), the About, licence, donation and update dialogs' texts, fonts and colours in both
// themes, and which of them Escape closes. Built on the test's root, read back through Tcl.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "harness.h"
#include "tk/photo.h"
#include "views/dialogs/about_dialog.h"
#include "views/dialogs/donation_dialog.h"
#include "views/dialogs/licence_dialog.h"
#include "views/dialogs/modal_dialog.h"
#include "views/dialogs/update_dialog.h"

using namespace kavro;
using namespace std::chrono_literals;

namespace {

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
  ~WindowManagerGeometry() {
    try {
      in_.eval_literal("rename ::winfo {}\nrename ::kavro_test_real_winfo ::winfo\n");
    } catch (const std::exception& e) {
      ADD_FAILURE() << "restoring winfo: " << e.what();
    }
  }
  WindowManagerGeometry(const WindowManagerGeometry&) = delete;
  WindowManagerGeometry& operator=(const WindowManagerGeometry&) = delete;

 private:
  tk::Interp& in_;
};

class DialogsTest : public test::GuiTest {
 protected:
  const Palette* palette = &AppConfig::DARK;
  tk::Photo icon;

  void SetUp() override {
    test::GuiTest::SetUp();
    app().call("wm", "geometry", ".", "820x640+40+30");
    ASSERT_TRUE(wait_viewable(root()));
  }
  DialogEnv env() {
    if (!icon) icon = tk::Photo::blank(app(), 64, 64);
    return DialogEnv{root(), [this]() -> const Palette& { return *palette; }, icon};
  }
  std::string cget(const tk::Widget& w, const char* option) const { return w.cget_str(option); }
  std::string pack_opt(const tk::Widget& w, const char* option) const {
    const auto info = app().call("pack", "info", w).to_strings();
    for (size_t i = 0; i + 1 < info.size(); i += 2)
      if (info[i] == option) return info[i + 1];
    return "?";
  }
  std::vector<std::string> slaves(const tk::Widget& w) const {
    return app().call("pack", "slaves", w).to_strings();
  }
  // A button's glyph label (its widget name is "icon").
  static tk::Widget glyph_of(const IconButton& b) { return tk::Widget(b.interp(), b.path() + ".icon"); }
  // A press of the left mouse button on `w`, as the user makes it.
  void click(const tk::Widget& w) const {
    realize(w);
    app().call("event", "generate", w, "<Button-1>");
  }
  // A button's background with the pointer off it, and with the pointer over it (the pointer
  // leaves again).
  std::string resting_bg(const IconButton& b) const {
    realize(b);
    app().call("event", "generate", b, "<Leave>");
    return cget(b, "-background");
  }
  std::string hover_bg(const IconButton& b) const {
    realize(b);
    app().call("event", "generate", b, "<Enter>");
    std::string bg = cget(b, "-background");
    app().call("event", "generate", b, "<Leave>");
    return bg;
  }
  // The dialog is placed, mapped and holds the grab.
  void expect_modal(const tk::Widget& dlg, const std::string& title) {
    ASSERT_TRUE(wait_viewable(dlg));
    EXPECT_EQ(tcl("wm", "title", dlg), title);
    EXPECT_EQ(tcl("wm", "transient", dlg), ".");
    EXPECT_EQ(tcl("wm", "resizable", dlg), "0 0");
    EXPECT_TRUE(pump_until([&] { return tcl("grab", "current") == dlg.path(); })) << title;
    EXPECT_EQ(tcl("grab", "status", dlg), "local");
    // Centred over the main window's client area, from the requested size.
    const tk::Widget r = root();
    const std::string want =
        centred_geometry(r.winfo_int("rootx"), r.winfo_int("rooty"), r.winfo_int("width"),
                         r.winfo_int("height"), dlg.winfo_int("reqwidth"), dlg.winfo_int("reqheight"));
    const std::string geometry = tcl("wm", "geometry", dlg);
    EXPECT_EQ(geometry.substr(geometry.find('+')), want) << title;
    EXPECT_EQ("+" + std::to_string(dlg.winfo_int("rootx")) + "+" + std::to_string(dlg.winfo_int("rooty")),
              want);
  }
  // Sends Escape to the focused dialog; returns whether the dialog is gone afterwards.
  bool escape_closes(const tk::Widget& dlg, const tk::Widget& focus) {
    app().call("focus", "-force", focus);
    update();
    app().call("event", "generate", focus, "<Escape>");
    pump_for(50ms);
    return !dlg.exists();
  }
};

}  // namespace

TEST(CentredGeometry, OffsetsFromTheMainWindowsClientArea) {
  struct Case {
    int rx, ry, rw, rh, w, h;
    const char* want;
  };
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
  struct Case {
    std::string title;
    std::function<std::pair<tk::Widget, tk::Widget>()> open;  // toplevel, body
    bool escape_closes;
  };
  const nlohmann::json info = {{"version", "1.1.0"}, {"notes", "Perbaikan tema & tata letak."}};
  const std::vector<Case> cases = {
      {"Tentang KAVRO Pro",
       [&] {
         AboutDialog a = AboutDialog::show(env(), {});
         return std::pair{a.about, a.body};
       },
       false},
      {"Lisensi KAVRO Pro",
       [&] {
         LicenceDialog l = LicenceDialog::show(env());
         return std::pair{l.dialog, l.body};
       },
       true},
      {"Dukung KAVRO Pro",
       [&] {
         DonationDialog n = DonationDialog::show(env(), {});
         return std::pair{n.dialog, n.body};
       },
       false},
      {"Pembaruan Tersedia",
       [&] {
         UpdateDialog::Ptr u = UpdateDialog::show(env(), info, {});
         return std::pair{u->dlg, u->body};
       },
       false},
  };
  struct Pad {
    const char* padx;
    const char* pady;
  };
  const std::map<std::string, Pad> pads = {{"Tentang KAVRO Pro", {"34", "26"}},
                                           {"Lisensi KAVRO Pro", {"28", "22"}},
                                           {"Dukung KAVRO Pro", {"34", "26"}},
                                           {"Pembaruan Tersedia", {"30", "24"}}};
  for (const Theme& theme : kThemes) {
    palette = theme.palette;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.title + " / " + theme.name);
      auto [dlg, body] = c.open();
      expect_modal(dlg, c.title);
      EXPECT_EQ(cget(dlg, "-background"), palette->bg2);
      EXPECT_EQ(cget(body, "-background"), palette->bg2);
      EXPECT_EQ(pack_opt(body, "-padx"), pads.at(c.title).padx);
      EXPECT_EQ(pack_opt(body, "-pady"), pads.at(c.title).pady);
      EXPECT_EQ(escape_closes(dlg, body), c.escape_closes);
      if (dlg.exists()) dlg.destroy();
      update();
      EXPECT_EQ(tcl("grab", "current"), "");
    }
  }
}

TEST_F(DialogsTest, ADialogWiderThanTheWindowStartsAtItsCorner) {
  app().call("wm", "minsize", ".", 1, 1);
  app().call("wm", "geometry", ".", "300x200+60+70");
  pump_until([&] { return root().winfo_int("width") == 300; });
  update();
  LicenceDialog l = LicenceDialog::show(env());
  ASSERT_TRUE(wait_viewable(l.dialog));
  EXPECT_EQ(l.dialog.winfo_int("rootx"), root().winfo_int("rootx"));
  EXPECT_EQ(l.dialog.winfo_int("rooty"), root().winfo_int("rooty"));
}

// Under a window manager the main window's frame (title bar, borders) starts above and left of
// its client area; every dialog centres over the client area, whatever the frame's size.
TEST_F(DialogsTest, DialogsCentreOverTheClientAreaNotTheWindowManagersFrame) {
  const int width = root().winfo_int("width");
  const int height = root().winfo_int("height");
  const nlohmann::json info = {{"version", "1.1.0"}, {"notes", "Baru."}};
  const std::vector<std::pair<std::string, std::function<tk::Widget()>>> dialogs = {
      {"about", [&] { return AboutDialog::show(env(), {}).about; }},
      {"licence", [&] { return LicenceDialog::show(env()).dialog; }},
      {"donation", [&] { return DonationDialog::show(env(), {}).dialog; }},
      {"update", [&] { return UpdateDialog::show(env(), info, {})->dlg; }},
  };
  for (const auto& [name, open] : dialogs) {
    SCOPED_TRACE(name);
    std::string geometry;
    std::string want;
    {
      // A frame 8 pixels wide at the sides with a 32-pixel title bar.
      const WindowManagerGeometry wm(app(), 100, 60, 108, 92);
      const tk::Widget dlg = open();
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
    AboutDialog a = AboutDialog::show(env(), {});
    ASSERT_TRUE(wait_viewable(a.about));
    struct Row {
      tk::Widget w;
      std::string text;
      const char* font;
      const char* fg;
    };
    const Row rows[] = {
        {a.name, "KAVRO Pro", "{Segoe UI} 18 bold", "fg"},
        {a.version, "Versi 1.0.0", "{Segoe UI} 9 bold", "accent"},
        {a.lisensi, "Lisensi MIT", "{Segoe UI} 8 underline", "accent"},
        {a.description, AppConfig::APP_DESCRIPTION, "{Segoe UI} 10", "fg3"},
        {a.developer, "Dikembangkan oleh: " + AppConfig::APP_AUTHOR, "{Segoe UI} 9 bold", "fg2"},
        {a.kontak, "Email: " + AppConfig::CONTACT_EMAIL, "{Segoe UI} 9 underline", "accent"},
        {a.caption, "Dukung pengembangan aplikasi ini", "{Segoe UI} 9", "fg2"},
        {a.link, AppConfig::SUPPORT_URL, "{Segoe UI} 10 underline", "accent"},
    };
    for (const Row& r : rows) {
      EXPECT_EQ(cget(r.w, "-text"), r.text);
      EXPECT_EQ(cget(r.w, "-font"), r.font) << r.text;
      EXPECT_EQ(cget(r.w, "-foreground"), t.role(r.fg).value()) << r.text;
      EXPECT_EQ(cget(r.w, "-background"), t.bg2) << r.text;
    }
    for (const tk::Widget& l : {a.lisensi, a.kontak, a.link}) EXPECT_EQ(cget(l, "-cursor"), "hand2");
    EXPECT_EQ(cget(a.privacy, "-text"),
              "Aplikasi mengirim statistik pemakaian maksimal sekali sehari (versi, sistem operasi, dan ID "
              "instalasi "
              "acak) untuk menghitung jumlah instalasi dan perangkat aktif. ID tersebut bukan identitas "
              "pribadi dan "
              "tidak memuat nama atau email.");
    EXPECT_EQ(cget(a.privacy, "-wraplength"), "360");
    EXPECT_EQ(cget(a.privacy, "-justify"), "center");
    EXPECT_EQ(cget(a.privacy, "-foreground"), t.fg3);
    EXPECT_EQ(cget(a.privacy, "-font"), "{Segoe UI} 8");
    // The icon left of the text column, 14 pixels apart; the column's lines start at its left edge.
    EXPECT_EQ(cget(a.icon, "-image"), icon.name());
    EXPECT_EQ(slaves(a.identitas), (std::vector<std::string>{a.icon.path(), a.teks.path()}));
    EXPECT_EQ(pack_opt(a.icon, "-padx"), "0 14");
    for (const tk::Widget& w : {a.name, a.version, a.lisensi}) EXPECT_EQ(pack_opt(w, "-anchor"), "w");
    EXPECT_EQ(a.name.winfo_int("x"), a.lisensi.winfo_int("x"));
    // Spacing above each line of the body, top to bottom.
    const std::vector<std::string> order = {a.identitas.path(), a.description.path(), a.developer.path(),
                                            a.kontak.path(),    a.privacy.path(),     a.separator.path(),
                                            a.caption.path(),   a.link.path(),        a.actions.path()};
    EXPECT_EQ(slaves(a.body), order);
    const std::vector<std::string> pady = {"0", "10 0", "8 0", "2 0", "6 0", "16", "0", "4 0", "18 0"};
    for (size_t i = 0; i < order.size(); ++i)
      EXPECT_EQ(pack_opt(tk::Widget(app(), order[i]), "-pady"), pady[i]) << order[i];
    EXPECT_EQ(cget(a.separator, "-background"), t.border);
    EXPECT_EQ(cget(a.separator, "-height"), "1");
    EXPECT_EQ(pack_opt(a.separator, "-fill"), "x");
    // Buttons: primary "Buka Saweria", secondary "Cek Pembaruan" (accent icon) and "Tutup".
    struct Button {
      const IconButton& b;
      const char* text;
      const char* icon;
      const char* bg;
      const char* fg;
      const char* icon_fg;
      const char* padx;
    };
    const Button buttons[] = {
        {*a.saweria, "Buka Saweria", "heart", "accent", "on_accent", "on_accent", "0 10"},
        {*a.cek, "Cek Pembaruan", "refresh", "bg3", "fg", "accent", "0 10"},
        {*a.tutup, "Tutup", "cross", "bg3", "fg", "fg3", "0"}};
    for (const Button& b : buttons) {
      EXPECT_EQ(cget(b.b.label, "-text"), b.text);
      EXPECT_EQ(cget(glyph_of(b.b), "-text"), glyph(b.icon)) << b.text;
      EXPECT_EQ(resting_bg(b.b), t.role(b.bg).value()) << b.text;  // the pointer may have rested on it
      EXPECT_EQ(cget(b.b.label, "-foreground"), t.role(b.fg).value()) << b.text;
      EXPECT_EQ(cget(glyph_of(b.b), "-foreground"), t.role(b.icon_fg).value()) << b.text;
      EXPECT_EQ(hover_bg(b.b), t.role(std::string(b.bg) == "accent" ? "accent2" : "bg4").value()) << b.text;
      EXPECT_EQ(pack_opt(b.b, "-padx"), b.padx) << b.text;
      EXPECT_EQ(pack_opt(b.b.label, "-pady"), "9");
      EXPECT_EQ(cget(glyph_of(b.b), "-font"), "{Segoe MDL2 Assets} 16");
    }
    a.about.destroy();
  }
}

TEST_F(DialogsTest, AboutDialogActionsAndOnlyTutupCloses) {
  std::vector<std::string> ran;
  AboutDialog::Actions actions{[&] { ran.push_back("license"); }, [&] { ran.push_back("contact"); },
                               [&] { ran.push_back("support"); }, [&] { ran.push_back("check"); }};
  AboutDialog a = AboutDialog::show(env(), actions);
  ASSERT_TRUE(wait_viewable(a.about));
  for (const tk::Widget& w : {a.lisensi, a.kontak, a.link}) app().call("event", "generate", w, "<Button-1>");
  click(*a.saweria);
  click(*a.cek);
  update();
  EXPECT_EQ(ran, (std::vector<std::string>{"license", "contact", "support", "support", "check"}));
  EXPECT_TRUE(a.about.exists());
  click(*a.tutup);
  update();
  EXPECT_FALSE(a.about.exists());
  EXPECT_EQ(tcl("grab", "current"), "");
}

TEST_F(DialogsTest, LicenceDialogShowsTheWholeTextReadOnlyWithAScrollbar) {
  for (const Theme& theme : kThemes) {
    SCOPED_TRACE(theme.name);
    palette = theme.palette;
    const Palette& t = *palette;
    LicenceDialog l = LicenceDialog::show(env());
    ASSERT_TRUE(wait_viewable(l.dialog));
    EXPECT_EQ(cget(l.heading, "-text"), "Lisensi MIT");
    EXPECT_EQ(cget(l.heading, "-font"), "{Segoe UI} 14 bold");
    EXPECT_EQ(cget(l.heading, "-foreground"), t.fg);
    EXPECT_EQ(cget(l.version, "-text"), "KAVRO Pro versi 1.0.0");
    EXPECT_EQ(cget(l.version, "-font"), "{Segoe UI} 9");
    EXPECT_EQ(cget(l.version, "-foreground"), t.fg3);
    EXPECT_EQ(pack_opt(l.version, "-pady"), "2 6");
    EXPECT_EQ(
        cget(l.summary, "-text"),
        "Ringkasan: aplikasi ini boleh dipakai, disalin, diubah, dan dibagikan secara bebas, termasuk untuk "
        "keperluan komersial, selama pemberitahuan hak cipta dan izin ini disertakan. Aplikasi diberikan apa "
        "adanya, tanpa jaminan. Teks berbahasa Inggris di bawah ini adalah versi yang mengikat secara "
        "hukum.");
    EXPECT_EQ(cget(l.summary, "-font"), "{Segoe UI} 9");
    EXPECT_EQ(cget(l.summary, "-foreground"), t.fg3);
    EXPECT_EQ(cget(l.summary, "-wraplength"), "600");
    EXPECT_EQ(cget(l.summary, "-justify"), "left");
    EXPECT_EQ(pack_opt(l.summary, "-anchor"), "w");
    EXPECT_EQ(pack_opt(l.summary, "-pady"), "0 10");
    EXPECT_EQ(l.summary.winfo_int("x"), l.heading.winfo_int("x"));
    EXPECT_EQ(slaves(l.body), (std::vector<std::string>{l.heading.path(), l.version.path(), l.summary.path(),
                                                        l.frame.path(), l.tutup->path()}));
    EXPECT_EQ(cget(l.frame, "-background"), t.bg3);
    EXPECT_EQ(cget(l.frame, "-highlightthickness"), "1");
    EXPECT_EQ(cget(l.frame, "-highlightbackground"), t.border);
    // The text box: the whole licence, unwrapped, read-only.
    EXPECT_EQ(tcl(l.teks, "get", "1.0", "end-1c"), AppConfig::LICENSE_TEXT);
    EXPECT_EQ(cget(l.teks, "-state"), "disabled");
    EXPECT_EQ(cget(l.teks, "-wrap"), "none");
    EXPECT_EQ(cget(l.teks, "-width"), "80");
    EXPECT_EQ(cget(l.teks, "-height"), "18");
    EXPECT_EQ(cget(l.teks, "-font"), "Consolas 9");
    EXPECT_EQ(cget(l.teks, "-background"), t.bg3);
    EXPECT_EQ(cget(l.teks, "-foreground"), t.fg);
    EXPECT_EQ(cget(l.teks, "-padx"), "12");
    EXPECT_EQ(cget(l.teks, "-pady"), "10");
    tcl(l.teks, "insert", "1.0", "tampered");
    EXPECT_EQ(tcl(l.teks, "get", "1.0", "end-1c"), AppConfig::LICENSE_TEXT);
    // 21 lines in an 18-line box: the slider covers part of the trough; scrolling reaches the end.
    EXPECT_EQ(cget(l.scrollbar, "-orient"), "vertical");
    const auto view = app().call(l.scrollbar, "get").to_strings();
    ASSERT_EQ(view.size(), 2u);
    EXPECT_EQ(std::stod(view[0]), 0.0);
    EXPECT_LT(std::stod(view[1]), 1.0);
    tcl(l.teks, "yview", "moveto", 1.0);
    update();
    EXPECT_DOUBLE_EQ(std::stod(app().call(l.scrollbar, "get").to_strings()[1]), 1.0);
    EXPECT_EQ(slaves(l.frame), (std::vector<std::string>{l.teks.path(), l.scrollbar.path()}));
    EXPECT_EQ(pack_opt(l.teks, "-side"), "left");
    EXPECT_EQ(pack_opt(l.teks, "-fill"), "both");
    EXPECT_EQ(pack_opt(l.scrollbar, "-side"), "right");
    EXPECT_EQ(pack_opt(l.scrollbar, "-fill"), "y");
    // "Tutup": secondary, centred, 16 pixels below the box.
    EXPECT_EQ(cget(l.tutup->label, "-text"), "Tutup");
    EXPECT_EQ(resting_bg(*l.tutup), t.bg3);
    EXPECT_EQ(cget(glyph_of(*l.tutup), "-foreground"), t.fg3);
    EXPECT_EQ(pack_opt(*l.tutup, "-pady"), "16 0");
    EXPECT_EQ(pack_opt(*l.tutup, "-anchor"), "center");
    click(*l.tutup);
    update();
    EXPECT_FALSE(l.dialog.exists());
  }
}

TEST_F(DialogsTest, EscapeInTheLicenceDialogLeavesTheAboutDialogBeneathItOpen) {
  AboutDialog a = AboutDialog::show(env(), {});
  ASSERT_TRUE(wait_viewable(a.about));
  LicenceDialog l = LicenceDialog::show(env());
  ASSERT_TRUE(wait_viewable(l.dialog));
  ASSERT_TRUE(pump_until([&] { return tcl("grab", "current") == l.dialog.path(); }));
  EXPECT_TRUE(escape_closes(l.dialog, l.teks));
  EXPECT_TRUE(a.about.exists());
  // The grab is not handed back: the About dialog stays open without it.
  EXPECT_EQ(tcl("grab", "current"), "");
  EXPECT_FALSE(escape_closes(a.about, a.body));
}

TEST_F(DialogsTest, DonationReminderTextsAndButtons) {
  for (const Theme& theme : kThemes) {
    SCOPED_TRACE(theme.name);
    palette = theme.palette;
    const Palette& t = *palette;
    int opened = 0;
    DonationDialog n = DonationDialog::show(env(), [&] { ++opened; });
    ASSERT_TRUE(wait_viewable(n.dialog));
    EXPECT_EQ(cget(n.heading, "-text"), "Aplikasi ini gratis dan tanpa iklan");
    EXPECT_EQ(cget(n.heading, "-font"), "{Segoe UI} 14 bold");
    EXPECT_EQ(cget(n.heading, "-foreground"), t.fg);
    EXPECT_EQ(
        cget(n.text, "-text"),
        "Bila KAVRO Pro membantu pekerjaan Anda, dukungan sekecil apa pun membuat pengembangannya terus "
        "berjalan.");
    EXPECT_EQ(cget(n.text, "-font"), "{Segoe UI} 9");
    EXPECT_EQ(cget(n.text, "-foreground"), t.fg3);
    EXPECT_EQ(cget(n.text, "-wraplength"), "340");
    EXPECT_EQ(cget(n.text, "-justify"), "center");
    EXPECT_EQ(cget(n.link, "-text"), AppConfig::SUPPORT_URL);
    EXPECT_EQ(cget(n.link, "-font"), "{Segoe UI} 10 underline");
    EXPECT_EQ(cget(n.link, "-foreground"), t.accent);
    EXPECT_EQ(cget(n.link, "-cursor"), "hand2");
    EXPECT_EQ(slaves(n.body),
              (std::vector<std::string>{n.heading.path(), n.text.path(), n.link.path(), n.actions.path()}));
    EXPECT_EQ(pack_opt(n.text, "-pady"), "10 0");
    EXPECT_EQ(pack_opt(n.link, "-pady"), "10 0");
    EXPECT_EQ(pack_opt(n.actions, "-pady"), "18 0");
    EXPECT_EQ(cget(n.saweria->label, "-text"), "Buka Saweria");
    EXPECT_EQ(cget(glyph_of(*n.saweria), "-text"), glyph("heart"));
    EXPECT_EQ(resting_bg(*n.saweria), t.accent);
    EXPECT_EQ(cget(n.saweria->label, "-foreground"), t.on_accent);
    EXPECT_EQ(pack_opt(*n.saweria, "-padx"), "0 10");
    EXPECT_EQ(cget(n.tutup->label, "-text"), "Tutup");
    EXPECT_EQ(resting_bg(*n.tutup), t.bg3);
    // The link and "Buka Saweria" open the page and leave the reminder open; "Tutup" opens nothing.
    app().call("event", "generate", n.link, "<Button-1>");
    click(*n.saweria);
    update();
    EXPECT_EQ(opened, 2);
    EXPECT_TRUE(n.dialog.exists());
    click(*n.tutup);
    update();
    EXPECT_FALSE(n.dialog.exists());
    EXPECT_EQ(opened, 2);
  }
}

TEST_F(DialogsTest, UpdateDialogShowsTheRecord) {
  struct Case {
    nlohmann::json info;
    std::string version_line;
    std::string notes;  // "" = no notes label
  };
  const Case cases[] = {
      {{{"version", "1.1.0"}, {"notes", "Perbaikan tema & tata letak.\nBaris kedua."}},
       "Versi baru v1.1.0 (Anda: v1.0.0)",
       "Perbaikan tema & tata letak.\nBaris kedua."},
      {{{"version", "v1.1.0"}}, "Versi baru vv1.1.0 (Anda: v1.0.0)", ""},
      {{{"notes", ""}, {"url", "https://example.invalid/a.zip"}}, "Versi baru v? (Anda: v1.0.0)", ""},
      {{{"version", "2.0"}, {"notes", nullptr}}, "Versi baru v2.0 (Anda: v1.0.0)", ""},
      {{{"version", "2.0"}, {"notes", false}}, "Versi baru v2.0 (Anda: v1.0.0)", ""},
  };
  for (const Theme& theme : kThemes) {
    palette = theme.palette;
    const Palette& t = *palette;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.version_line + " / " + theme.name);
      UpdateDialog::Ptr u = UpdateDialog::show(env(), c.info, {});
      ASSERT_TRUE(wait_viewable(u->dlg));
      EXPECT_EQ(u->info, c.info);
      EXPECT_EQ(cget(u->heading, "-text"), "Pembaruan Tersedia");
      EXPECT_EQ(cget(u->heading, "-font"), "{Segoe UI} 15 bold");
      EXPECT_EQ(cget(u->heading, "-foreground"), t.fg);
      EXPECT_EQ(cget(u->version, "-text"), c.version_line);
      EXPECT_EQ(cget(u->version, "-font"), "{Segoe UI} 10 bold");
      EXPECT_EQ(cget(u->version, "-foreground"), t.accent);
      EXPECT_EQ(pack_opt(u->version, "-pady"), "4 0");
      std::vector<std::string> order = {u->heading.path(), u->version.path()};
      if (!c.notes.empty()) {
        EXPECT_EQ(cget(u->notes, "-text"), c.notes);
        EXPECT_EQ(cget(u->notes, "-font"), "{Segoe UI} 9");
        EXPECT_EQ(cget(u->notes, "-foreground"), t.fg3);
        EXPECT_EQ(cget(u->notes, "-wraplength"), "340");
        EXPECT_EQ(cget(u->notes, "-justify"), "left");
        EXPECT_EQ(pack_opt(u->notes, "-pady"), "8 0");
        order.push_back(u->notes.path());
      } else {
        EXPECT_TRUE(u->notes.empty());
      }
      order.insert(order.end(), {u->separator.path(), u->actions.path(), u->status.path()});
      EXPECT_EQ(slaves(u->body), order);
      for (const std::string& w : {u->heading.path(), u->version.path(), u->actions.path(), u->status.path()})
        EXPECT_EQ(pack_opt(tk::Widget(app(), w), "-anchor"), "w") << w;
      EXPECT_EQ(pack_opt(u->separator, "-pady"), "16");
      EXPECT_EQ(cget(u->separator, "-background"), t.border);
      // Buttons and the empty status line.
      EXPECT_EQ(cget(u->unduh->label, "-text"), "Unduh Sekarang");
      EXPECT_EQ(cget(glyph_of(*u->unduh), "-text"), glyph("download"));
      EXPECT_EQ(resting_bg(*u->unduh), t.accent);
      EXPECT_EQ(cget(glyph_of(*u->unduh), "-foreground"), t.on_accent);
      EXPECT_EQ(pack_opt(*u->unduh, "-padx"), "0 10");
      EXPECT_EQ(cget(u->nanti->label, "-text"), "Nanti");
      EXPECT_EQ(cget(glyph_of(*u->nanti), "-text"), glyph("cross"));
      EXPECT_EQ(resting_bg(*u->nanti), t.bg3);
      EXPECT_EQ(cget(glyph_of(*u->nanti), "-foreground"), t.fg3);
      EXPECT_EQ(cget(u->status, "-text"), "");
      EXPECT_EQ(cget(u->status, "-foreground"), t.fg3);
      EXPECT_EQ(cget(u->status, "-wraplength"), "340");
      EXPECT_EQ(cget(u->status, "-justify"), "left");
      EXPECT_EQ(cget(u->status, "-anchor"), "w");
      EXPECT_EQ(pack_opt(u->status, "-pady"), "12 0");
      EXPECT_FALSE(u->_unduh_jalan);
      // "Nanti" closes it; the dialog's state goes with the window.
      UpdateDialog::Ref weak = u;
      click(*u->nanti);
      u.reset();
      update();
      EXPECT_TRUE(weak.expired());
    }
  }
}

TEST_F(DialogsTest, UpdateDialogDownloadButtonHandsOverTheDialog) {
  std::vector<UpdateDialog*> clicked;
  UpdateDialog::Ptr u = UpdateDialog::show(env(), {{"version", "1.1.0"}},
                                           [&](const UpdateDialog::Ptr& d) { clicked.push_back(d.get()); });
  ASSERT_TRUE(wait_viewable(u->dlg));
  click(*u->unduh);
  app().call("event", "generate", u->unduh->label, "<Button-1>");
  update();
  EXPECT_EQ(clicked, (std::vector<UpdateDialog*>{u.get(), u.get()}));
  EXPECT_TRUE(u->exists());
}
