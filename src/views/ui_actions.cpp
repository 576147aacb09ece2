// The actions panel.
#include "views/ui_actions.h"

#include <algorithm>

#include "views/kavro_icons.h"
#include "views/ui_fonts.h"

namespace kavro {

// Builds a card of three stacked buttons and passes each click to the matching callback in
// actions_, so the panel itself does no compressing, saving or resetting. Colours come from the
// theme switch's active palette, once while building and again in apply_theme. Width changes of
// the inner frame lead to _fit_padding, which narrows or widens the buttons' side padding.
ActionsPanel::ActionsPanel(const tk::Widget& parent, const ThemeSwitch& theme, Actions actions)
    : theme_(theme), actions_(std::move(actions)) {
  create_actions(parent);
}

ActionsPanel::~ActionsPanel() = default;

void ActionsPanel::create_actions(const tk::Widget& parent) {
  const Palette& t = theme_.palette();
  tk::Widget card = parent.create("frame", "-background", t.bg2);
  card.grid("-row", 0, "-column", 1, "-sticky", "nsew", "-padx", tk::list(6, 0));
  tk::Widget inner = card.create_named("frame", "actions_inner", "-background", t.bg2);
  inner.pack("-fill", "both", "-expand", true, "-padx", 12, "-pady", 10);

  auto [title_row, title] = icon_label(inner, "bolt", "Aksi", t.fg, t.bg2, ui_font(10, "bold"));
  title_row.pack("-anchor", "w", "-pady", tk::list(0, 8));

  IconButtonOptions primary;
  primary.hover_bg = t.accent2;
  primary.icon_color = std::string(VectorIcon::GOLD);
  primary.font = tk::Arg(ui_font(12, "bold"));
  primary.padx = BUTTON_PADX;
  primary.pady = 9;
  primary.size = 20;
  primary.gap = 10;
  primary.name = "compress_btn";
  // The click handler captures this and looks up the callback at click time, so the panel must not
  // move while its buttons exist.
  compress_btn_ = std::make_unique<IconButton>(
      inner, "Kompres", "bolt", [this] { actions_.compress(); }, t.accent, t.on_accent, primary);
  compress_btn_->pack("-fill", "x");

  IconButtonOptions secondary;
  secondary.hover_bg = t.bg4;
  secondary.font = tk::Arg(ui_font(11, "bold"));
  secondary.padx = BUTTON_PADX;
  secondary.pady = 8;
  secondary.size = 18;
  secondary.name = "save_btn";
  save_btn_ = std::make_unique<IconButton>(
      inner, "Simpan", "save", [this] { actions_.save(); }, t.bg3, t.fg, secondary);
  save_btn_->pack("-fill", "x", "-pady", tk::list(7, 0));
  // The save button's options are reused with only the name changed, so both secondary buttons
  // look alike.
  secondary.name = "reset_btn";
  reset_btn_ = std::make_unique<IconButton>(
      inner, "Reset", "refresh", [this] { actions_.reset(); }, t.bg3, t.fg, secondary);
  reset_btn_->pack("-fill", "x", "-pady", tk::list(7, 0));

  // The buttons fill the inside of the card: its width, whenever the geometry gives it a new
  // one, decides their padding.
  inner.bind("<Configure>", [this](tk::Call& call) { _fit_padding(call.to_int(0)); }, {"%w"});
}

void ActionsPanel::_fit_padding(int width) const {
  // Tk reports a width of 1 before a widget is laid out.
  if (width <= 1) return;
  // The pointers need no check because the handler is bound only after all three buttons exist.
  for (const IconButton* button : {compress_btn_.get(), save_btn_.get(), reset_btn_.get()}) {
    // What is left beside the glyph, the gap and the text, shared equally by the two sides.
    const int room = (width - button->content_width()) / 2;
    // With width 200 and content 120, room is 40 a side; content wider than the card makes it
    // negative, and the clamp raises it to MIN_BUTTON_PADX.
    button->set_padx(std::clamp(room, MIN_BUTTON_PADX, BUTTON_PADX));
  }
}

// Must run after the palette has flipped, or the old colours are applied again.
void ActionsPanel::apply_theme() const {
  const Palette& t = theme_.palette();
  compress_btn_->set_theme(t.accent, t.accent2, t.on_accent, VectorIcon::GOLD);
  save_btn_->set_theme(t.bg3, t.bg4, t.fg);
  reset_btn_->set_theme(t.bg3, t.bg4, t.fg);
}

}  // namespace kavro
