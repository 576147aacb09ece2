#pragma once
// The actions panel: the "Aksi" heading and the buttons "Kompres", "Simpan" and "Reset".
#include <functional>
#include <memory>

#include "tk/widget.h"
#include "views/ui_theme.h"

namespace kavro {

class IconButton;

class ActionsPanel {
 public:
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

  IconButton& compress_button() const { return *compress_btn_; }
  IconButton& save_button() const { return *save_btn_; }
  IconButton& reset_button() const { return *reset_btn_; }

 private:
  void create_actions(const tk::Widget& parent);

  const ThemeSwitch& theme_;
  Actions actions_;
  std::unique_ptr<IconButton> compress_btn_, save_btn_, reset_btn_;
};

}  // namespace kavro
