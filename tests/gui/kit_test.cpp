// The icon and widget kit: glyph table, VectorIcon, icon_label, IconButton, ModeChip.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"
#include "views/kavro_icons.h"

namespace kavro::test {
namespace {

// Builds real Tk widgets from the icon kit and compares their Tk options, packing and reactions to
// events with literal values. Widget tests run on a fixture that gives them a fresh parent frame,
// and they read results back through Tk rather than from the C++ objects. Pointer behaviour is
// driven in two ways: generated events sent straight to one widget, and warps of the real pointer,
// which need a viewable window and a pumped event loop. The chip tests add one string variable
// shared by their chips, whose value decides which chip counts as selected. Glyph strings are
// decoded to code points so the table can be compared by number.
char32_t decode_one(std::string_view s) {
  // Three-byte UTF-8 (every code point of the table is in the BMP's private-use area).
  if (s.size() != 3) return 0;
  auto b = [&](size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[i])); };
  // The lead byte gives the top 4 bits and the other two give 6 bits each. U+E735 is stored as EE
  // 9C B5: 0xE000 from the first byte, 0x700 from the second (0x1C << 6) and 0x35 from the third,
  // together 0xE735. A string of another length has already returned 0, which matches no expected
  // code point.
  return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
}

// Fixture for the widget tests. Its helpers are const because they act on Tk through app() and
// change no member; only SetUp assigns `parent`.
class Kit : public GuiTest {
 protected:
  // The base set-up runs first, as root() is used right after it. The frame's #1e1e2e is the
  // colour that icons made without a background of their own are expected to take on.
  void SetUp() override {
    GuiTest::SetUp();
    parent = root().create("frame", "-bg", "#1e1e2e");
    parent.pack("-fill", "both", "-expand", 1);
  }
  std::string opt(const tk::Widget& w, std::string_view name) const { return w.cget_str(name); }
  std::string pack_opt(const tk::Widget& w, std::string_view name) const {
    std::vector<std::string> info = app().call("pack", "info", w).to_strings();
    for (size_t i = 0; i + 1 < info.size(); i += 2) {
      if (info[i] == name) return info[i + 1];
    }
    return "<none>";
  }
  // Tk handles an event generated without -when before the call returns, so a test can check the
  // effect on its next line. The real pointer does not move; a crossing sent this way only runs
  // the bindings.
  void send(const tk::Widget& w, const char* event) const {
    realize(w);
    app().call("event", "generate", w, event);
  }
  void press(const tk::Widget& w) const { send(w, "<ButtonPress-1>"); }
  void release(const tk::Widget& w) const { send(w, "<ButtonRelease-1>"); }
  void enter(const tk::Widget& w) const { send(w, "<Enter>"); }
  void leave(const tk::Widget& w) const { send(w, "<Leave>"); }
  // Moves the real pointer to (x, y) of the root window and waits until the server has it there;
  // the crossings it caused are then handled by `update` (which syncs with the server first).
  bool warp(int x, int y) const {
    app().call("event", "generate", root(), "<Motion>", "-warp", 1, "-x", x, "-y", y);
    // The warp takes coordinates relative to the root window, while pointerx and pointery are
    // screen coordinates. With the root at screen x 100, warp(1, 1) waits for pointerx 101.
    const int want_x = root().winfo_int("rootx") + x, want_y = root().winfo_int("rooty") + y;
    const bool there = pump_until(
        [&] { return root().winfo_int("pointerx") == want_x && root().winfo_int("pointery") == want_y; });
    // Runs even when the wait failed, so pending events are handled either way; the caller learns
    // of the failure from the returned flag and should assert on it.
    update();
    return there;
  }
  // The real pointer over the middle of `w`, or at the root's corner, off every button.
  bool point_at(const tk::Widget& w) const {
    // Converts the widget's screen position into root coordinates and adds half its size. A button
    // at screen x 140 and 80 wide, in a root at x 100, gives 140 - 100 + 40 = 80.
    return warp(w.winfo_int("rootx") - root().winfo_int("rootx") + w.winfo_int("width") / 2,
                w.winfo_int("rooty") - root().winfo_int("rooty") + w.winfo_int("height") / 2);
  }
  // Works only while nothing under test covers the root's top left corner, which is why the tests
  // that use the real pointer pack their button with 40 pixels of padding.
  bool point_off() const { return warp(1, 1); }
  // A kit widget's part by its widget name: the glyph label "icon", the text label "text".
  tk::Widget part(const tk::Widget& w, std::string_view name) const {
    return tk::Widget(app(), w.path() + "." + std::string(name));
  }
  // The background a button shows while the pointer is over it (the pointer then leaves again).
  std::string hover_bg(const tk::Widget& b) const {
    enter(b);
    // Must be read between the two crossings, because the leave paints the resting colour again.
    std::string bg = opt(b, "-bg");
    leave(b);
    return bg;
  }

  tk::Widget parent;
};

// ---- Glyphs ----------------------------------------------------------------------

TEST(Glyphs, TableHasTheIconsInOrderAtTheirCodePoints) {
  // The order is part of the check: entries are compared by index, so an icon inserted in the
  // middle of the table needs its row at the same place here.
  const std::pair<const char*, char32_t> expected[] = {
      {"star", 0xE735},   {"star_line", 0xE734}, {"image", 0xE8B9},    {"view", 0xE890},
      {"camera", 0xE722}, {"upload", 0xE898},    {"download", 0xE896}, {"clock", 0xE823},
      {"folder", 0xE8B7}, {"save", 0xE74E},      {"refresh", 0xE72C},  {"bolt", 0xE945},
      {"target", 0xE8A3}, {"zoom", 0xE71E},      {"gear", 0xE713},     {"wrench", 0xE90F},
      {"ruler", 0xE7A8},  {"document", 0xE8A5},  {"tag", 0xE8EC},      {"edit", 0xE70F},
      {"coin", 0xE8EF},   {"dot", 0xEA3B},       {"dot_ring", 0xEA3A}, {"moon", 0xE708},
      {"sun", 0xE706},    {"arrow", 0xE72A},     {"check", 0xE73E},    {"cross", 0xE711},
      {"info", 0xE946},   {"help", 0xE897},      {"warning", 0xE7BA},  {"heart", 0xEB51},
      {"shop", 0xE719},   {"like", 0xE8E1},      {"globe", 0xE774},
  };
  // Stops the test on a mismatch, since the loop below indexes `expected` by the table's size and
  // a longer table would read past its end.
  ASSERT_EQ(GLYPHS.size(), std::size(expected));
  for (size_t i = 0; i < GLYPHS.size(); ++i) {
    EXPECT_EQ(GLYPHS[i].first, expected[i].first) << i;
    EXPECT_EQ(decode_one(GLYPHS[i].second), expected[i].second) << expected[i].first;
    // Looking an icon up by name has to give the same string as its row, so a name repeated with a
    // different glyph would fail here.
    EXPECT_EQ(glyph(expected[i].first), GLYPHS[i].second);
  }
  EXPECT_EQ(glyph("heart"), "\uEB51");
  // Lookup is exact: a different case or a trailing space makes the name unknown, and an unknown
  // name gives an empty string instead of an error.
  for (const char* unknown : {"", "Heart", "heart ", "nope"}) EXPECT_EQ(glyph(unknown), "") << unknown;
  EXPECT_EQ(ICON_FONT, "Segoe MDL2 Assets");
  EXPECT_EQ(VectorIcon::FONT, ICON_FONT);
  EXPECT_EQ(VectorIcon::PURPLE, "#a21caf");
  EXPECT_EQ(VectorIcon::PURPLE_DARK, "#86198f");
  EXPECT_EQ(VectorIcon::GOLD, "#f5c518");
  EXPECT_EQ(VectorIcon::GOLD_DARK, "#d4a017");
}

// ---- VectorIcon ------------------------------------------------------------------

TEST_F(Kit, VectorIconDefaultsAndMakeResolution) {
  VectorIcon v;
  EXPECT_EQ(v.size, 20);
  EXPECT_EQ(v.color, "#a21caf");
  EXPECT_EQ(v.accent, "#f5c518");
  EXPECT_FALSE(v.bg.has_value());
  // Empty colours fall back to the defaults, but the background stays an engaged optional holding
  // an empty string, which is not the same as no value. The last case of the table below shows
  // that make() then still ends up with the parent's colour.
  VectorIcon empties(12, "", "", std::string());
  EXPECT_EQ(empties.color, "#a21caf");
  EXPECT_EQ(empties.accent, "#f5c518");
  EXPECT_EQ(empties.bg, std::string());

  // `bg`, `size` and `color` are the arguments of make(), and the want_ fields are what the label
  // must show. For the background, the argument wins, then the icon's own, then the parent's:
  // #333333 beats #222222, which beats #1e1e2e. A size of 0 or an empty colour leaves the icon's
  // own in force.
  struct Case {
    VectorIcon icon;
    std::string bg;
    int size;
    std::string color;
    std::string want_bg, want_font, want_fg;
  } cases[] = {
      {VectorIcon(), "", 0, "", "#1e1e2e", "{Segoe MDL2 Assets} 20", "#a21caf"},
      {VectorIcon(), "#000000", 0, "", "#000000", "{Segoe MDL2 Assets} 20", "#a21caf"},
      {VectorIcon(), "", 9, "#f5c518", "#1e1e2e", "{Segoe MDL2 Assets} 9", "#f5c518"},
      {VectorIcon(14, "#111111", "", "#222222"), "", 0, "", "#222222", "{Segoe MDL2 Assets} 14", "#111111"},
      {VectorIcon(14, "#111111", "", "#222222"), "#333333", 0, "", "#333333", "{Segoe MDL2 Assets} 14",
       "#111111"},
      {VectorIcon(14, "", "", std::string()), "", 0, "", "#1e1e2e", "{Segoe MDL2 Assets} 14", "#a21caf"},
  };
  for (const Case& c : cases) {
    tk::Widget l = c.icon.make(parent, "sun", c.bg, c.size, c.color);
    SCOPED_TRACE(c.want_bg + " " + c.want_font);
    EXPECT_EQ(opt(l, "-text"), "\uE706");
    EXPECT_EQ(opt(l, "-bg"), c.want_bg);
    EXPECT_EQ(opt(l, "-font"), c.want_font);
    EXPECT_EQ(opt(l, "-fg"), c.want_fg);
    EXPECT_EQ(opt(l, "-bd"), "0");
    EXPECT_EQ(opt(l, "-highlightthickness"), "0");
    EXPECT_EQ(l.parent(), parent);
    // An empty manager means that make() has not placed the label; packing or gridding it is left
    // to the caller.
    EXPECT_EQ(l.manager(), "");
  }
  EXPECT_EQ(opt(VectorIcon().make(parent, "no-such-icon"), "-text"), "");
  // Unlike an unknown icon name, which gives a label without text, a colour Tk cannot parse is
  // reported as an exception.
  EXPECT_THROW(VectorIcon(20, "not-a-colour").make(parent, "sun"), tk::TclError);
}

// ---- icon_label ------------------------------------------------------------------

TEST_F(Kit, IconLabelBuildsAnUnplacedFrameWithTwoPackedLabels) {
  struct Case {
    std::string icon_color, want;
  } cases[] = {{"", "#a21caf"}, {"#f5c518", "#f5c518"}};
  for (const Case& c : cases) {
    // The last argument, #000000, must show in none of the options checked below; the glyph's
    // foreground comes from `icon_color`, or from the default purple when that is empty.
    auto [frame, text] = icon_label(parent, "gear", "Pengaturan", "#cdd6f4", "#181825",
                                    tk::list("Segoe UI", 11, "bold"), 16, c.icon_color, "#000000");
    EXPECT_EQ(frame.manager(), "");
    EXPECT_EQ(opt(frame, "-bg"), "#181825");
    std::vector<tk::Widget> kids = frame.children();
    // Asserted rather than expected, because the next lines index both children.
    ASSERT_EQ(kids.size(), 2u);
    const tk::Widget& icon = kids[0];
    EXPECT_EQ(kids[1], text);
    EXPECT_EQ(opt(icon, "-text"), "\uE713");
    EXPECT_EQ(opt(icon, "-fg"), c.want);
    EXPECT_EQ(opt(icon, "-bg"), "#181825");
    EXPECT_EQ(opt(icon, "-font"), "{Segoe MDL2 Assets} 16");
    EXPECT_EQ(pack_opt(icon, "-side"), "left");
    // The space between glyph and text is right-hand padding on the glyph, 7 by default, so the
    // text label itself needs no left padding.
    EXPECT_EQ(pack_opt(icon, "-padx"), "0 7");
    EXPECT_EQ(opt(text, "-text"), "Pengaturan");
    EXPECT_EQ(opt(text, "-fg"), "#cdd6f4");
    EXPECT_EQ(opt(text, "-font"), "{Segoe UI} 11 bold");
    EXPECT_EQ(opt(text, "-bd"), "0");
    EXPECT_EQ(pack_opt(text, "-side"), "left");
    EXPECT_EQ(pack_opt(text, "-padx"), "0");
  }
  // An unknown icon still gets its label and its gap, here 12 instead of 7, so the frame always
  // has two children and the text stays the second.
  auto [frame, text] = icon_label(parent, "nope", "x", "#ffffff", "#000000", "TkDefaultFont", 10, "", "", 12);
  tk::Widget icon = frame.children()[0];
  EXPECT_EQ(opt(icon, "-text"), "");
  EXPECT_EQ(pack_opt(icon, "-padx"), "0 12");
}

// ---- IconButton ------------------------------------------------------------------

TEST_F(Kit, IconButtonDefaultLayout) {
  IconButton b(parent, "Kompres", "bolt", nullptr, "#313244", "#ffffff");
  const tk::Widget icon = part(b, "icon");
  EXPECT_EQ(b.manager(), "");
  EXPECT_EQ(opt(b, "-bg"), "#313244");
  EXPECT_EQ(opt(b, "-cursor"), "hand2");
  EXPECT_EQ(opt(b, "-highlightthickness"), "0");
  EXPECT_EQ(opt(b, "-bd"), "0");
  EXPECT_EQ(b.children(), (std::vector<tk::Widget>{icon, b.label}));
  EXPECT_EQ(b.label, part(b, "text"));
  EXPECT_EQ(opt(icon, "-text"), glyph("bolt"));
  EXPECT_EQ(opt(icon, "-text"), "\uE945");
  EXPECT_EQ(opt(icon, "-font"), "{Segoe MDL2 Assets} 18");  // the default glyph size
  EXPECT_EQ(opt(icon, "-fg"), "#a21caf");
  EXPECT_EQ(opt(b.label, "-font"), "{Segoe UI} 10 bold");
  EXPECT_EQ(opt(b.label, "-text"), "Kompres");
  EXPECT_EQ(opt(b.label, "-fg"), "#ffffff");
  for (const tk::Widget& l : {icon, b.label}) {
    EXPECT_EQ(opt(l, "-cursor"), "");
    EXPECT_EQ(opt(l, "-bd"), "0");
    EXPECT_EQ(opt(l, "-highlightthickness"), "0");
    EXPECT_EQ(pack_opt(l, "-side"), "left");
    EXPECT_EQ(pack_opt(l, "-pady"), "9");
  }
  // The outer padding of 16 is split over the two parts: left of the glyph and right of the text.
  // The gap of 8 belongs to the glyph alone; giving the text left padding as well would widen it.
  EXPECT_EQ(pack_opt(icon, "-padx"), "16 8");
  EXPECT_EQ(pack_opt(b.label, "-padx"), "0 16");
  EXPECT_EQ(hover_bg(b), "#313244");  // no hover colour: the base one
  EXPECT_EQ(opt(b, "-bg"), "#313244");

  IconButton custom(parent, "x", "save", nullptr, "#000000", "#ffffff",
                    {.hover_bg = "#111111",
                     .icon_color = "#f5c518",
                     .icon_accent = "#123456",
                     .font = tk::list("Segoe UI", 9),
                     .padx = 4,
                     .pady = 2,
                     .size = 11,
                     .gap = 3});
  EXPECT_EQ(opt(part(custom, "icon"), "-fg"), "#f5c518");
  EXPECT_EQ(opt(part(custom, "icon"), "-font"), "{Segoe MDL2 Assets} 11");
  EXPECT_EQ(opt(custom.label, "-font"), "{Segoe UI} 9");
  // The same split with the custom numbers: 4 outside and a gap of 3, hence "4 3" for the glyph
  // and "0 4" for the text.
  EXPECT_EQ(pack_opt(part(custom, "icon"), "-padx"), "4 3");
  EXPECT_EQ(pack_opt(custom.label, "-padx"), "0 4");
  EXPECT_EQ(pack_opt(custom.label, "-pady"), "2");
  EXPECT_EQ(hover_bg(custom), "#111111");

  // The name becomes the last component of the widget path, while the parts inside keep their
  // fixed names, so part() still finds them.
  IconButton named(parent, "x", "save", nullptr, "#000000", "#ffffff", {.name = "simpan"});
  EXPECT_EQ(named.path(), parent.path() + ".simpan");
  EXPECT_EQ(named.children(), (std::vector<tk::Widget>{part(named, "icon"), named.label}));
}

TEST_F(Kit, IconButtonPaddingChangesOnlyTheHorizontalPackingOfItsParts) {
  IconButton b(parent, "Kompres", "bolt", nullptr, "#313244", "#ffffff", {.padx = 16, .pady = 9, .gap = 10});
  const tk::Widget icon = part(b, "icon");
  EXPECT_EQ(b.padx(), 16);
  // The content width is the glyph, the gap and the text, without the outer padding. It does not
  // depend on padx, so a caller can work out the padding that makes a button fit a given width.
  EXPECT_EQ(b.content_width(), icon.winfo_int("reqwidth") + 10 + b.label.winfo_int("reqwidth"));
  b.pack();
  // The packer passes a new requested size up to the frame in an idle callback, so reqwidth is
  // stale until idle tasks have run.
  app().call("update", "idletasks");
  // The sum is exact only because the button has no border and no highlight ring; either would add
  // to the requested width.
  EXPECT_EQ(b.winfo_int("reqwidth"), b.content_width() + 2 * 16);

  b.set_padx(5);
  app().call("update", "idletasks");
  EXPECT_EQ(b.padx(), 5);
  EXPECT_EQ(pack_opt(icon, "-padx"), "5 10");
  EXPECT_EQ(pack_opt(b.label, "-padx"), "0 5");
  for (const tk::Widget& l : {icon, b.label}) {
    EXPECT_EQ(pack_opt(l, "-side"), "left");
    EXPECT_EQ(pack_opt(l, "-pady"), "9");
  }
  EXPECT_EQ(b.children(), (std::vector<tk::Widget>{icon, b.label}));
  // children() lists the parts in creation order and `pack slaves` in packing order. Both are
  // checked because changing the padding must not move the glyph behind the text.
  EXPECT_EQ(app().call("pack", "slaves", b).to_strings(),
            (std::vector<std::string>{icon.path(), b.label.path()}));
  EXPECT_EQ(b.winfo_int("reqwidth"), b.content_width() + 2 * 5);

  b.set_padx(16);
  EXPECT_EQ(pack_opt(icon, "-padx"), "16 10");
  EXPECT_EQ(pack_opt(b.label, "-padx"), "0 16");
  IconButton copy = b;  // copies share one button
  EXPECT_EQ(copy.padx(), 16);
}

TEST_F(Kit, IconButtonHoverPaintsAllThreePartsFromTheColoursAtEventTime) {
  IconButton b(parent, "Simpan", "save", nullptr, "#313244", "#ffffff", {.hover_bg = "#45475a"});
  const tk::Widget icon = part(b, "icon");
  auto bgs = [&] { return std::vector<std::string>{opt(b, "-bg"), opt(icon, "-bg"), opt(b.label, "-bg")}; };
  const std::vector<std::string> base(3, "#313244"), hover(3, "#45475a");
  // The pointer may arrive over a label instead of the bare frame, so a crossing on any one of the
  // three parts has to repaint them all. The cast gives the list a single element type.
  for (const tk::Widget& w : {static_cast<tk::Widget>(b), icon, b.label}) {
    enter(w);
    EXPECT_EQ(bgs(), hover) << w.path();
    leave(w);
    EXPECT_EQ(bgs(), base) << w.path();
  }
  EXPECT_EQ(opt(icon, "-fg"), "#a21caf");  // hover leaves foregrounds alone

  b.set_theme("#313244", "#585b70");
  EXPECT_EQ(bgs(), base);  // the new hover colour only from the next crossing
  enter(b.label);
  EXPECT_EQ(bgs(), std::vector<std::string>(3, "#585b70"));
  leave(b.label);
  EXPECT_EQ(bgs(), base);

  // An empty hover colour acts like a missing one, so the pointer leaves the button in its base
  // colour.
  IconButton flat(parent, "x", "save", nullptr, "#313244", "#ffffff", {.hover_bg = ""});
  enter(flat);
  EXPECT_EQ(opt(flat, "-bg"), "#313244");
}

TEST_F(Kit, IconButtonHoverFollowsTheRealPointer) {
  IconButton b(parent, "Reset", "refresh", nullptr, "#313244", "#ffffff", {.hover_bg = "#45475a"});
  // The padding keeps the button away from the corner that point_off() uses; without it the
  // pointer could still be over the button there.
  b.pack("-padx", 40, "-pady", 40);
  // The server sends crossings only for a window that is on screen, so the pointer must not be
  // moved before the button is viewable.
  ASSERT_TRUE(wait_viewable(b));
  ASSERT_TRUE(point_at(b));
  EXPECT_TRUE(pump_until([&] { return opt(b, "-bg") == "#45475a"; }));
  ASSERT_TRUE(point_off());
  EXPECT_TRUE(pump_until([&] { return opt(b.label, "-bg") == "#313244"; }));
}

// The three setters of one colour each, with the real pointer crossing the button: set_base_bg
// paints at once, whatever the pointer does; set_hover_bg repaints nothing, the next entry shows
// it; set_fg colours the text only.
TEST_F(Kit, IconButtonColourSettersUnderTheRealPointer) {
  struct Row {
    const char* name;
    bool pointer_over;                          // the setter runs with the pointer over the button
    std::function<void(const IconButton&)> op;  // the setter
    std::string bg_at_once;                     // every part's background right after it
    std::string text_fg;                        // the text's colour after it
    std::string hover;                          // background at the next entry
    std::string rest;                           // background with the pointer off the button
  };
  // Built in "#313244" with "#ffffff" text, "#45475a" under the pointer and a gold glyph.
  const Row rows[] = {
      {"base, pointer off", false, [](const IconButton& b) { b.set_base_bg("#abcdef"); }, "#abcdef",
       "#ffffff", "#45475a", "#abcdef"},
      {"base, pointer over", true, [](const IconButton& b) { b.set_base_bg("#abcdef"); }, "#abcdef",
       "#ffffff", "#45475a", "#abcdef"},
      {"hover, pointer off", false, [](const IconButton& b) { b.set_hover_bg("#585b70"); }, "#313244",
       "#ffffff", "#585b70", "#313244"},
      {"hover, pointer over", true, [](const IconButton& b) { b.set_hover_bg("#585b70"); }, "#45475a",
       "#ffffff", "#585b70", "#313244"},
      {"text colour", false, [](const IconButton& b) { b.set_fg("#000000"); }, "#313244", "#000000",
       "#45475a", "#313244"},
  };
  // The button is built anew for each row and destroyed at the end, so a row starts from the
  // constructor's colours and the buttons do not pile up in the parent.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    IconButton b(parent, "Simpan", "save", nullptr, "#313244", "#ffffff",
                 {.hover_bg = "#45475a", .icon_color = "#f5c518"});
    const tk::Widget icon = part(b, "icon");
    const auto bgs = [&] {
      return std::vector<std::string>{opt(b, "-bg"), opt(icon, "-bg"), opt(b.label, "-bg")};
    };
    const auto all = [](const std::string& c) { return std::vector<std::string>(3, c); };
    b.pack("-padx", 40, "-pady", 40);
    ASSERT_TRUE(wait_viewable(b));
    // The pointer is shared with whatever ran before and may lie where the new button appears.
    // Moving it off first makes the resting colours asserted next certain.
    ASSERT_TRUE(point_off());
    ASSERT_EQ(bgs(), all("#313244"));
    if (row.pointer_over) {
      ASSERT_TRUE(point_at(b.label));
      ASSERT_EQ(bgs(), all("#45475a"));
    }

    row.op(b);
    // Compared with no crossing since the setter ran, so this shows the setter's own painting.
    // With the pointer over the button, set_base_bg gives #abcdef at once, while set_hover_bg
    // leaves the old #45475a showing.
    EXPECT_EQ(bgs(), all(row.bg_at_once));
    EXPECT_EQ(opt(b.label, "-fg"), row.text_fg);
    EXPECT_EQ(opt(icon, "-fg"), "#f5c518");  // the glyph keeps its colour

    // Off, over and off again.
    ASSERT_TRUE(point_off());
    // In the rows where the pointer was over the button, this is the leave that brings the resting
    // colour back. After set_hover_bg that is still #313244.
    EXPECT_EQ(bgs(), all(row.rest));
    ASSERT_TRUE(point_at(b));
    EXPECT_EQ(bgs(), all(row.hover));
    ASSERT_TRUE(point_off());
    EXPECT_EQ(bgs(), all(row.rest));
    EXPECT_EQ(opt(b.label, "-fg"), row.text_fg);
    EXPECT_EQ(opt(icon, "-fg"), "#f5c518");
    b.destroy();
  }
}

TEST_F(Kit, IconButtonClicksOnPressAndTheCommandIsReplaceable) {
  int first = 0, second = 0;
  IconButton b(
      parent, "Kompres", "bolt", [&] { ++first; }, "#313244", "#ffffff");
  const tk::Widget icon = part(b, "icon");
  for (const tk::Widget& w : {static_cast<tk::Widget>(b), icon, b.label}) {
    // Taken anew for each part, so the check shows that this release alone added nothing; the
    // press that follows adds one, giving 3 after three parts.
    const int before = first;
    release(w);
    EXPECT_EQ(first, before) << "release must not click";
    press(w);
  }
  EXPECT_EQ(first, 3);

  // The press runs whatever command is stored when it happens, not the one given at construction,
  // so `first` stays at 3.
  b._command = [&] { ++second; };
  press(b.label);
  EXPECT_EQ(first, 3);
  EXPECT_EQ(second, 1);

  IconButton copy = b;  // copies share one button
  // Clearing the command through the copy also clears it for the original, and a press without a
  // command does nothing.
  copy._command = nullptr;
  press(icon);
  EXPECT_EQ(second, 1);

  // A command that replaces itself while running, and one that throws.
  b._command = [&] {
    // The running command replaces the very slot it was called from and then goes on using its
    // captures, so the button has to keep the old callable alive until it returns. The first press
    // takes `second` from 1 to 2 and the second runs the replacement, 2 + 10 = 12.
    b._command = [&] { second += 10; };
    ++second;
  };
  press(b);
  press(b);
  EXPECT_EQ(second, 12);
  b._command = [] { throw std::runtime_error("command failed"); };
  // An exception from a command must not escape through the event call. It is reported on stderr
  // instead, which is captured here to look for its message.
  testing::internal::CaptureStderr();
  EXPECT_NO_THROW(press(b));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("command failed"), std::string::npos);
}

TEST_F(Kit, IconButtonSetIconAndPartialThemes) {
  IconButton b(parent, "Unduh", "download", nullptr, "#313244", "#ffffff", {.icon_color = "#f5c518"});
  const tk::Widget icon = part(b, "icon");
  b.set_icon("folder");
  EXPECT_EQ(opt(icon, "-text"), glyph("folder"));
  EXPECT_EQ(opt(icon, "-text"), "\uE8B7");
  EXPECT_EQ(opt(icon, "-fg"), "#f5c518");
  EXPECT_EQ(opt(icon, "-font"), "{Segoe MDL2 Assets} 18");
  // An unknown name clears the glyph and nothing else; the text stays as it was.
  b.set_icon("no-such-icon");
  EXPECT_EQ(opt(icon, "-text"), "");
  EXPECT_EQ(opt(b.label, "-text"), "Unduh");

  // A new text colour alone: the glyph keeps its own.
  b.set_theme("#313244", "", "#000000");
  EXPECT_EQ(opt(b.label, "-fg"), "#000000");
  EXPECT_EQ(opt(icon, "-fg"), "#f5c518");

  // A new background alone: all three parts.
  b.set_theme("#abcdef");
  for (const tk::Widget& w : {static_cast<tk::Widget>(b), icon, b.label}) {
    EXPECT_EQ(opt(w, "-bg"), "#abcdef");
  }
  // Colours left out of a theme keep their latest value, here the black of the previous call and
  // not the white given at construction.
  EXPECT_EQ(opt(b.label, "-fg"), "#000000");
  b.label.configure("-text", "Buka Folder");  // other code changes the text directly
  EXPECT_EQ(opt(b.label, "-text"), "Buka Folder");
}

TEST_F(Kit, IconButtonSetTheme) {
  IconButton b(parent, "Simpan", "save", nullptr, "#313244", "#ffffff",
               {.hover_bg = "#45475a", .icon_color = "#f5c518"});
  const tk::Widget icon = part(b, "icon");
  // Only bg: hover resets to bg, text and glyph keep their colours.
  b.set_theme("#eff1f5");
  EXPECT_EQ(opt(b, "-bg"), "#eff1f5");
  // Leaving the hover colour out does not keep the old #45475a: it becomes the new background, so
  // the button no longer changes under the pointer. Text and glyph colours, by contrast, are kept
  // when left out.
  EXPECT_EQ(hover_bg(b), "#eff1f5");
  EXPECT_EQ(opt(b, "-bg"), "#eff1f5");
  EXPECT_EQ(opt(b.label, "-fg"), "#ffffff");
  EXPECT_EQ(opt(icon, "-fg"), "#f5c518");

  // While hovered: the base colour shows at once; the new hover colour on the next entry.
  enter(b);
  b.set_theme("#111111", "#222222", "#333333", "#444444");
  for (const tk::Widget& w : {static_cast<tk::Widget>(b), icon, b.label}) {
    EXPECT_EQ(opt(w, "-bg"), "#111111");
  }
  EXPECT_EQ(opt(b.label, "-fg"), "#333333");
  EXPECT_EQ(opt(icon, "-fg"), "#444444");
  // A leave and a new entry are needed, because set_theme painted the base colour although the
  // button was hovered.
  leave(b);
  enter(b);
  EXPECT_EQ(opt(b, "-bg"), "#222222");
}

// ---- ModeChip --------------------------------------------------------------------

class Chips : public Kit {
 protected:
  // The variable needs the application, which is ready only after the base set-up; hence the
  // optional filled here. Its value "auto" means that a chip built with that value starts out
  // selected.
  void SetUp() override {
    Kit::SetUp();
    var.emplace(app(), "auto");
  }
  // Palette of the chips built here.
  static constexpr const char* BG = "#181825";
  static constexpr const char* BG_ACTIVE = "#a21caf";
  static constexpr const char* FG = "#bac2de";
  static constexpr const char* FG_ACTIVE = "#ffffff";
  static constexpr const char* BORDER = "#f5c518";

  // Chips made here share one variable, so selecting one changes what the others show at their
  // next refresh. The text is derived from the value: "size" gives "Mode size".
  ModeChip chip(std::string_view value, Command cmd = nullptr, const ModeChipOptions& o = {}) {
    return ModeChip(parent, "Mode " + std::string(value), "target", value, *var, std::move(cmd), BG,
                    BG_ACTIVE, FG, FG_ACTIVE, BORDER, o);
  }
  // {frame bg, ring, text fg, glyph fg, label bgs}
  std::vector<std::string> look(const ModeChip& c) const {
    const tk::Widget icon = part(c, "icon"), text = part(c, "text");
    const std::string ring = opt(c, "-highlightbackground");
    // Tk draws the ring in one colour with keyboard focus and in another without. Both must agree,
    // or the chip's look would depend on focus; it also lets the result carry a single ring
    // colour.
    EXPECT_EQ(opt(c, "-highlightcolor"), ring) << "ring colours differ";
    EXPECT_EQ(opt(text, "-bg"), opt(icon, "-bg"));
    return {opt(c, "-bg"), ring, opt(text, "-fg"), opt(icon, "-fg"), opt(text, "-bg")};
  }
  // The chip's three parts: the frame, its glyph and its text.
  std::vector<tk::Widget> parts(const ModeChip& c) const { return {c, part(c, "icon"), part(c, "text")}; }
  // The ring is there but painted in the background colour, so it cannot be seen. Selecting only
  // recolours it, and the chip keeps its size.
  const std::vector<std::string> normal{BG, BG, FG, "#a21caf", BG};
  const std::vector<std::string> selected{BG_ACTIVE, BORDER, FG_ACTIVE, "#ffffff", BG_ACTIVE};
  std::optional<tk::StringVar> var;
};

TEST_F(Chips, DefaultLayout) {
  ModeChip c = chip("size");
  const tk::Widget icon = part(c, "icon"), text = part(c, "text");
  EXPECT_EQ(c.manager(), "");
  EXPECT_EQ(c.children(), (std::vector<tk::Widget>{icon, text}));
  EXPECT_EQ(opt(c, "-highlightthickness"), "1");
  EXPECT_EQ(opt(c, "-bd"), "0");
  EXPECT_EQ(opt(c, "-cursor"), "hand2");
  EXPECT_EQ(opt(icon, "-font"), "{Segoe MDL2 Assets} 16");
  EXPECT_EQ(opt(icon, "-text"), "\uE8A3");
  EXPECT_EQ(opt(text, "-font"), "{Segoe UI} 9");
  EXPECT_EQ(opt(text, "-text"), "Mode size");
  EXPECT_EQ(pack_opt(icon, "-padx"), "10 7");
  EXPECT_EQ(pack_opt(text, "-padx"), "0 10");
  for (const tk::Widget& l : {icon, text}) {
    EXPECT_EQ(pack_opt(l, "-pady"), "6");
    EXPECT_EQ(pack_opt(l, "-side"), "left");
    EXPECT_EQ(opt(l, "-highlightthickness"), "0");
    EXPECT_EQ(opt(l, "-cursor"), "");
  }
  EXPECT_EQ(c.value, "size");
  EXPECT_EQ(look(c), normal);  // the glyph in purple while not selected

  // Disabled without fg_disabled: dimmed to the plain text colour.
  c.set_enabled(false);
  EXPECT_EQ(opt(text, "-fg"), FG);
  c.set_enabled(true);
  EXPECT_EQ(look(c), normal);

  // Built enabled: a click selects it, and the glyph turns white.
  press(c);
  // The press writes the chip's value to the shared variable and repaints the chip itself, with no
  // refresh() needed for the one clicked.
  EXPECT_EQ(var->get(), "size");
  EXPECT_EQ(opt(icon, "-fg"), "#ffffff");
  EXPECT_EQ(look(c), selected);

  ModeChip named = chip("quality", nullptr, {.name = "mode_quality"});
  EXPECT_EQ(named.path(), parent.path() + ".mode_quality");
}

TEST_F(Chips, BuiltSelectedAndClickSelects) {
  int runs = 0;
  ModeChip a = chip("auto", [&] { ++runs; });
  ModeChip b = chip("size", [&] { ++runs; });
  EXPECT_EQ(look(a), selected);
  EXPECT_EQ(look(b), normal);

  press(part(b, "text"));
  EXPECT_EQ(var->get(), "size");
  // Only the clicked chip is repainted. Whoever owns a group of chips has to call refresh() on the
  // others, or two of them look selected at once.
  EXPECT_EQ(look(b), selected);
  EXPECT_EQ(look(a), selected) << "the other chip keeps its look until refreshed";
  EXPECT_EQ(runs, 1);
  a.refresh();
  EXPECT_EQ(look(a), normal);

  press(b);  // again on the selected chip: same value, command again
  EXPECT_EQ(runs, 2);
  release(part(b, "icon"));
  EXPECT_EQ(runs, 2);
  press(part(b, "icon"));
  EXPECT_EQ(runs, 3);

  // With a value that belongs to no chip, refreshing leaves none selected; it is not an error.
  var->set("no-such-mode");
  a.refresh();
  b.refresh();
  EXPECT_EQ(look(a), normal);
  EXPECT_EQ(look(b), normal);
}

TEST_F(Chips, DisabledChipIsDimAndInert) {
  int runs = 0;
  ModeChip a = chip("auto", [&] { ++runs; }, {.fg_disabled = "#585b70"});
  ModeChip b = chip("quality", [&] { ++runs; });
  // A disabled chip has an invisible ring and uses one colour for both text and glyph:
  // `fg_disabled` if given, otherwise the plain text colour.
  const std::vector<std::string> dim_a{BG, BG, "#585b70", "#585b70", BG};
  const std::vector<std::string> dim_b{BG, BG, FG, FG, BG};  // no fg_disabled: fg

  a.set_enabled(false);  // selected, but disabled wins
  // Disabling changes the look only. The variable still says "auto", which is why enabling the
  // chip again further down shows it as selected without a click.
  EXPECT_EQ(var->get(), "auto");
  EXPECT_EQ(look(a), dim_a);
  EXPECT_EQ(opt(a, "-cursor"), "");

  b.set_enabled(false);
  EXPECT_EQ(look(b), dim_b);
  // Presses and entries on any part of a disabled chip must leave the command count, the variable
  // and the look untouched.
  for (const tk::Widget& w : parts(b)) {
    press(w);
    enter(w);
  }
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(var->get(), "auto");
  EXPECT_EQ(look(b), dim_b);

  b.set_enabled(true);
  EXPECT_EQ(opt(b, "-cursor"), "hand2");
  EXPECT_EQ(look(b), normal);
  a.set_enabled(true);
  EXPECT_EQ(look(a), selected);
}

TEST_F(Chips, HoverShowsOnlyOnNormalChips) {
  ModeChip a = chip("auto");
  ModeChip b = chip("size");
  for (const tk::Widget& w : parts(a)) {
    enter(w);
    EXPECT_EQ(look(a), selected);
  }
  // Hovering borrows the ring and the text colour of the selected look, but keeps the normal
  // background and the purple glyph, so it cannot be mistaken for a selection.
  const std::vector<std::string> hovered{BG, BORDER, FG_ACTIVE, "#a21caf", BG};
  for (const tk::Widget& w : parts(b)) {
    enter(w);
    EXPECT_EQ(look(b), hovered) << w.path();
    leave(w);
    EXPECT_EQ(look(b), normal) << w.path();
  }
  // A theme switch while hovered repaints without the hover look; glyph colours stay.
  enter(b);
  // The colours come in the order background, active background, text, active text, border. The
  // chip is not selected, so it takes the first for frame, ring and labels and the third for its
  // text.
  b.set_theme("#eff1f5", "#8839ef", "#4c4f69", "#000000", "#df8e1d");
  EXPECT_EQ(look(b), (std::vector<std::string>{"#eff1f5", "#eff1f5", "#4c4f69", "#a21caf", "#eff1f5"}));
  // No fg_disabled in the new theme: a disabled chip shows the new text colour.
  b.set_enabled(false);
  EXPECT_EQ(look(b), (std::vector<std::string>{"#eff1f5", "#eff1f5", "#4c4f69", "#4c4f69", "#eff1f5"}));
  a.set_theme("#eff1f5", "#8839ef", "#4c4f69", "#000000", "#df8e1d", "#9ca0b0");
  // The selected chip is repainted by set_theme itself: active background, border as ring and
  // active text from the new theme, while the glyph keeps its white.
  EXPECT_EQ(look(a), (std::vector<std::string>{"#8839ef", "#df8e1d", "#000000", "#ffffff", "#8839ef"}));
  a.set_enabled(false);
  // The optional sixth colour of the theme is the disabled one, and it is used here in place of
  // the text colour #4c4f69.
  EXPECT_EQ(opt(part(a, "text"), "-fg"), "#9ca0b0");
}

}  // namespace
}  // namespace kavro::test
