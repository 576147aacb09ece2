#pragma once
// The actions panel: the "Aksi" heading and the buttons "Kompres", "Simpan" and "Reset"
// (compress_btn, save_btn and reset_btn in the card's inside, actions_inner).
#include <functional>
#include <memory>

#include "tk/widget.h"
#include "views/theme_switch.h"

namespace kavro {

class IconButton;

class ActionsPanel {
 public:
  // The buttons' horizontal padding while their glyph, gap and text fit beside it, and the least
  // it gives way to in a card too narrow for that.
  static constexpr int BUTTON_PADX = 16;
  static constexpr int MIN_BUTTON_PADX = 4;

  struct Actions {
    std::function<void()> compress;
    std::function<void()> save;
    std::function<void()> reset;
  };

  ActionsPanel(const tk::Widget& parent, const ThemeSwitch& theme, Actions actions);
  ~ActionsPanel();
  ActionsPanel(const ActionsPanel&) = delete;
  ActionsPanel& operator=(const ActionsPanel&) = delete;

  // The buttons' colours after a theme switch.
  void apply_theme() const;

 private:
  // Gives each button, in a card whose inside is `width` pixels wide, the most horizontal padding
  // up to BUTTON_PADX that leaves its text whole, at least MIN_BUTTON_PADX; equal on both sides.
  // Runs whenever the card's inside (actions_inner) changes its width.
  void _fit_padding(int width) const;
  void create_actions(const tk::Widget& parent);

  const ThemeSwitch& theme_;
  Actions actions_;
  std::unique_ptr<IconButton> compress_btn_, save_btn_, reset_btn_;
};

}  // namespace kavro
