/*
 * Draws icons as text labels in the icon font and builds two clickable widgets from them, a button
 * and a selectable chip. Either widget is a frame around a glyph label and a text label, with its
 * mutable data in a heap State shared by the C++ object, its copies and the Tk event bindings.
 * Constructors fill State, create the labels and then bind the events; later changes are stored in
 * State and painted from there. The button's look follows the pointer, while the chip's follows
 * its enabled flag and a Tk variable that other chips may share.
 */
#include "views/kavro_icons.h"

#include <tuple>

#include "views/ui_fonts.h"

namespace kavro {
namespace {

std::string or_default(std::string_view value, std::string_view fallback) {
  return std::string(value.empty() ? fallback : value);
}

// A two-element list keeps the family name, which contains spaces, as one word: size 18 gives
// {Segoe MDL2 Assets} 18.
tk::Arg glyph_font(int size) { return tk::list(ICON_FONT, size); }

// The glyph and the text label of a button or chip, packed side by side in `frame`.
std::pair<tk::Widget, tk::Widget> glyph_and_text(const tk::Widget& frame, std::string_view icon,
                                                 std::string_view text, std::string_view bg,
                                                 std::string_view fg, std::string_view icon_color,
                                                 const tk::Arg& font, int size, int padx, int gap, int pady) {
  tk::Widget icon_lbl = frame.create_named("label", "icon", "-text", glyph(icon), "-font", glyph_font(size),
                                           "-fg", icon_color, "-bg", bg, "-bd", 0, "-highlightthickness", 0);
  tk::Widget label = frame.create_named("label", "text", "-text", text, "-bg", bg, "-fg", fg, "-font", font,
                                        "-bd", 0, "-highlightthickness", 0);
  // The gap is counted once, on the glyph's right. With padx 16 and gap 8 the glyph gets 16 left
  // and 8 right, the text 0 left and 16 right. IconButton::set_padx rewrites the same pairs, so
  // the two places must agree.
  icon_lbl.pack("-side", "left", "-padx", tk::list(padx, gap), "-pady", pady);
  label.pack("-side", "left", "-padx", tk::list(0, padx), "-pady", pady);
  return {icon_lbl, label};
}

}  // namespace

std::string glyph(std::string_view name) {
  for (const auto& [n, ch] : GLYPHS) {
    if (n == name) return std::string(ch);
  }
  return {};
}

// ---- VectorIcon ----------------------------------------------------------------

VectorIcon::VectorIcon(int size_, std::string_view color_, std::string_view accent_,
                       std::optional<std::string> bg_)
    : size(size_), color(or_default(color_, PURPLE)), accent(or_default(accent_, GOLD)), bg(std::move(bg_)) {}

tk::Widget VectorIcon::make(const tk::Widget& parent, std::string_view name, std::string_view bg_, int size_,
                            std::string_view color_) const {
  // Precedence is argument, then instance, then parent. The parent's colour is read once here, so
  // a label made this way does not follow a later change of it.
  std::string background;
  if (!bg_.empty()) {
    background = bg_;
  } else if (bg && !bg->empty()) {
    background = *bg;
  } else {
    background = parent.cget_str("-bg");
  }
  const int point_size = size_ != 0 ? size_ : size;
  const std::string colour = color_.empty() ? color : std::string(color_);
  return parent.create("label", "-text", glyph(name), "-font", glyph_font(point_size), "-fg", colour, "-bg",
                       background, "-bd", 0, "-highlightthickness", 0);
}

// ---- icon_label ----------------------------------------------------------------

std::pair<tk::Widget, tk::Widget> icon_label(const tk::Widget& parent, std::string_view name,
                                             std::string_view text, std::string_view fg, std::string_view bg,
                                             const tk::Arg& font, int icon_size, std::string_view icon_color,
                                             std::string_view /*icon_accent*/, int gap,
                                             std::string_view frame_name) {
  tk::Widget frame = parent.create_named("frame", frame_name, "-bg", bg);
  tk::Widget icon =
      frame.create("label", "-text", glyph(name), "-font", glyph_font(icon_size), "-fg",
                   or_default(icon_color, VectorIcon::PURPLE), "-bg", bg, "-bd", 0, "-highlightthickness", 0);
  // Padding goes only between glyph and text; the frame adds no outer margin, which is left to
  // whoever places it.
  icon.pack("-side", "left", "-padx", tk::list(0, gap));
  tk::Widget label = frame.create_named("label", "text", "-text", text, "-fg", fg, "-bg", bg, "-font", font,
                                        "-bd", 0, "-highlightthickness", 0);
  label.pack("-side", "left");
  return {frame, label};
}

// ---- IconButton ----------------------------------------------------------------

struct IconButton::State {
  tk::Widget frame;
  tk::Widget icon_lbl;
  tk::Widget label;
  Command command;
  std::string base_bg;
  std::string hover_bg;
  std::string icon_color;
  int padx = 0;
  int gap = 0;

  // Each label paints its own background over the frame, so all three must change together or the
  // button shows patches.
  void apply(std::string_view color) const {
    frame.configure("-bg", color);
    label.configure("-bg", color);
    icon_lbl.configure("-bg", color);
  }
  void on_click() const {
    // A copy: the command may replace _command while it runs.
    Command c = command;
    // An empty command makes the click do nothing. No member is read after the call, so the
    // command may also destroy the button.
    if (c) c();
  }
};

// st_ is declared before _command, so the State exists when the reference binds to its command.
// That reference member also means a button can be copy-constructed but not assigned.
IconButton::IconButton(const tk::Widget& parent, std::string_view text, std::string_view icon,
                       Command command, std::string_view bg, std::string_view fg, const IconButtonOptions& o)
    : tk::Widget(parent.create_named("frame", o.name, "-bg", bg, "-cursor", "hand2", "-highlightthickness", 0,
                                     "-bd", 0)),
      st_(std::make_shared<State>()),
      _command(st_->command) {
  State& s = *st_;
  // Keeps only the tk::Widget part of the button, without st_, so State does not own itself
  // through this member.
  s.frame = *this;
  s.padx = o.padx;
  s.gap = o.gap;
  s.icon_color = or_default(o.icon_color, VectorIcon::PURPLE);
  s.base_bg = bg;
  s.hover_bg = or_default(o.hover_bg, bg);
  s.command = std::move(command);

  std::tie(s.icon_lbl, s.label) =
      glyph_and_text(*this, icon, text, bg, fg, s.icon_color, o.font ? *o.font : tk::Arg(ui_font(10, "bold")),
                     o.size, o.padx, o.gap, o.pady);
  label = s.label;

  // The handlers capture the State rather than `this`, so they keep working after the IconButton
  // object that made them is gone.
  std::shared_ptr<State> st = st_;
  // Tk delivers a pointer event to the window under the pointer, not to its parent frame, so all
  // three parts need the bindings. Crossing from frame to label gives a Leave and then an Enter,
  // which ends on the hover colour.
  for (const tk::Widget& w : {s.frame, s.icon_lbl, s.label}) {
    w.bind("<Button-1>", [st] { st->on_click(); });
    w.bind("<Enter>", [st] { st->apply(st->hover_bg); });
    w.bind("<Leave>", [st] { st->apply(st->base_bg); });
  }
}

void IconButton::set_base_bg(std::string_view color) const {
  st_->base_bg = color;
  st_->apply(st_->base_bg);
}

void IconButton::set_hover_bg(std::string_view color) const { st_->hover_bg = color; }

void IconButton::set_icon(std::string_view name) const { st_->icon_lbl.configure("-text", glyph(name)); }

void IconButton::set_fg(std::string_view color) const { st_->label.configure("-fg", color); }

int IconButton::padx() const { return st_->padx; }

void IconButton::set_padx(int padx) const {
  State& s = *st_;
  if (padx == s.padx) return;
  s.padx = padx;
  tk::Interp& interp = s.frame.interp();
  // Reconfiguring a packed widget keeps its other options, here the side and the vertical padding.
  interp.call("pack", "configure", s.icon_lbl, "-padx", tk::list(padx, s.gap));
  interp.call("pack", "configure", s.label, "-padx", tk::list(0, padx));
}

int IconButton::content_width() const {
  const State& s = *st_;
  // The frame has no border or highlight ring, so nothing else adds width: a glyph of 18, gap 8
  // and text of 70 give 96, and with padx 16 the button requests 128.
  return s.icon_lbl.winfo_int("reqwidth") + s.gap + s.label.winfo_int("reqwidth");
}

void IconButton::set_theme(std::string_view bg, std::string_view hover_bg, std::string_view fg,
                           std::string_view icon_color) const {
  State& s = *st_;
  s.base_bg = bg;
  // An empty hover colour is reset to the new bg, not kept from the old theme.
  s.hover_bg = or_default(hover_bg, bg);
  if (!icon_color.empty()) {
    s.icon_color = icon_color;
    s.icon_lbl.configure("-fg", s.icon_color);
  }
  if (!fg.empty()) s.label.configure("-fg", fg);
  // Paints the base colour even under the pointer; the hover colour returns with the next Enter.
  s.apply(s.base_bg);
}

// ---- ModeChip ------------------------------------------------------------------

struct ModeChip::State {
  State(tk::StringVar var) : variable(std::move(var)) {}
  tk::Widget frame;
  tk::Widget icon_lbl;
  tk::Widget label;
  std::string value;
  tk::StringVar variable;
  Command command;
  std::string bg, bg_active, fg, fg_active, fg_disabled, border_active;
  std::string icon_color;
  std::string icon_color_active;
  bool enabled = true;

  // Tk uses one of these colours without keyboard focus and the other with it; setting both makes
  // the ring independent of focus.
  void ring(std::string_view color) const {
    frame.configure("-highlightbackground", color, "-highlightcolor", color);
  }

  // Disabled wins over selected: a disabled chip looks unselected even while the variable holds
  // its value. An unselected ring is painted in bg, so it disappears but still takes its pixel and
  // the chip never changes size.
  void refresh() const {
    const std::string current = variable.get();
    std::string_view back, ring_colour, text_fg, glyph_fg;
    if (!enabled) {
      back = bg, ring_colour = bg, text_fg = fg_disabled, glyph_fg = fg_disabled;
    } else if (current == value) {
      back = bg_active, ring_colour = border_active, text_fg = fg_active, glyph_fg = icon_color_active;
    } else {
      back = bg, ring_colour = bg, text_fg = fg, glyph_fg = icon_color;
    }
    frame.configure("-bg", back, "-highlightbackground", ring_colour, "-highlightcolor", ring_colour);
    label.configure("-bg", back, "-fg", text_fg);
    icon_lbl.configure("-bg", back, "-fg", glyph_fg);
  }

  void hover(bool on) const {
    if (!enabled) return;
    // The selected look ignores the pointer, so the Leave that follows a click does not undo it.
    if (variable.get() == value) return;
    ring(on ? border_active : bg);
    label.configure("-fg", on ? fg_active : fg);
  }

  void on_click() const {
    if (!enabled) return;
    // The variable is set before the command runs, so the command reads the new choice. Only this
    // chip is repainted; others sharing the variable wait for their own refresh(). Clicking a
    // selected chip runs the command again.
    variable.set(value);
    refresh();
    Command c = command;
    if (c) c();
  }
};

ModeChip::ModeChip(const tk::Widget& parent, std::string_view text, std::string_view icon,
                   std::string_view value_, tk::StringVar variable_, Command command, std::string_view bg,
                   std::string_view bg_active, std::string_view fg, std::string_view fg_active,
                   std::string_view border_active, const ModeChipOptions& o)
    : tk::Widget(parent.create_named("frame", o.name, "-bg", bg, "-cursor", "hand2", "-bd", 0,
                                     "-highlightthickness", 1, "-highlightbackground", bg, "-highlightcolor",
                                     bg)),
      st_(std::make_shared<State>(std::move(variable_))),
      value(st_->value) {
  State& s = *st_;
  s.frame = *this;
  // The public `value` reference was bound to this string while it was still empty, and sees the
  // text from here on.
  s.value = value_;
  s.command = std::move(command);
  s.bg = bg;
  s.bg_active = bg_active;
  s.fg = fg;
  s.fg_active = fg_active;
  s.fg_disabled = or_default(o.fg_disabled, fg);
  s.border_active = border_active;
  // The glyph colours are fixed here; set_theme leaves them alone.
  s.icon_color = VectorIcon::PURPLE;
  s.icon_color_active = "#ffffff";
  s.enabled = true;

  std::tie(s.icon_lbl, s.label) =
      glyph_and_text(*this, icon, text, bg, fg, s.icon_color, o.font ? *o.font : tk::Arg(ui_font(9)), o.size,
                     o.padx, o.gap, o.pady);

  std::shared_ptr<State> st = st_;
  for (const tk::Widget& w : {s.frame, s.icon_lbl, s.label}) {
    w.bind("<Button-1>", [st] { st->on_click(); });
    w.bind("<Enter>", [st] { st->hover(true); });
    w.bind("<Leave>", [st] { st->hover(false); });
  }
  // The variable may already hold this chip's value, so the first look is computed too.
  s.refresh();
}

void ModeChip::refresh() const { st_->refresh(); }

void ModeChip::set_enabled(bool enabled) const {
  st_->enabled = enabled;
  // An empty cursor makes Tk inherit the parent's. The bindings stay in place; the flag in State
  // is what stops clicks and hover.
  st_->frame.configure("-cursor", enabled ? "hand2" : "");
  st_->refresh();
}

void ModeChip::set_theme(std::string_view bg, std::string_view bg_active, std::string_view fg,
                         std::string_view fg_active, std::string_view border_active,
                         std::string_view fg_disabled) const {
  State& s = *st_;
  s.bg = bg;
  s.bg_active = bg_active;
  s.fg = fg;
  s.fg_active = fg_active;
  s.border_active = border_active;
  // Leaving out fg_disabled takes the new fg, not the earlier disabled colour.
  s.fg_disabled = or_default(fg_disabled, fg);
  s.refresh();
}

}  // namespace kavro
