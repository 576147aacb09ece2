// The icon and widget kit: icons are single characters of the icon font, shown in
// ordinary labels and coloured like text; IconButton and ModeChip are built on them.
// The kit holds no theme: every colour comes from the caller.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tk/obj.h"
#include "tk/var.h"
#include "tk/widget.h"

namespace kavro {

inline constexpr std::string_view ICON_FONT = "Segoe MDL2 Assets";

// Icon name -> its character (UTF-8), in declaration order.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 35> GLYPHS = {{
    {"star", "\uE735"},   {"star_line", "\uE734"}, {"image", "\uE8B9"},    {"view", "\uE890"},
    {"camera", "\uE722"}, {"upload", "\uE898"},    {"download", "\uE896"}, {"clock", "\uE823"},
    {"folder", "\uE8B7"}, {"save", "\uE74E"},      {"refresh", "\uE72C"},  {"bolt", "\uE945"},
    {"target", "\uE8A3"}, {"zoom", "\uE71E"},      {"gear", "\uE713"},     {"wrench", "\uE90F"},
    {"ruler", "\uE7A8"},  {"document", "\uE8A5"},  {"tag", "\uE8EC"},      {"edit", "\uE70F"},
    {"coin", "\uE8EF"},   {"dot", "\uEA3B"},       {"dot_ring", "\uEA3A"}, {"moon", "\uE708"},
    {"sun", "\uE706"},    {"arrow", "\uE72A"},     {"check", "\uE73E"},    {"cross", "\uE711"},
    {"info", "\uE946"},   {"help", "\uE897"},      {"warning", "\uE7BA"},  {"heart", "\uEB51"},
    {"shop", "\uE719"},   {"like", "\uE8E1"},      {"globe", "\uE774"},
}};

// Mengembalikan karakter glyph untuk nama ikon.
// The character for `name`; the empty string for a name outside GLYPHS. Never fails.
std::string glyph(std::string_view name);

// Factory ikon berbasis font ikon. API dipertahankan agar kompatibel.
class VectorIcon {
 public:
  static constexpr std::string_view PURPLE = "#a21caf";
  static constexpr std::string_view PURPLE_DARK = "#86198f";
  static constexpr std::string_view GOLD = "#f5c518";
  static constexpr std::string_view GOLD_DARK = "#d4a017";
  static constexpr std::string_view FONT = ICON_FONT;

  // Empty color / accent mean absent (PURPLE / GOLD); bg is kept as given.
  explicit VectorIcon(int size = 20, std::string_view color = {}, std::string_view accent = {},
                      std::optional<std::string> bg = std::nullopt);

  int size;
  std::string color;
  std::string accent;
  std::optional<std::string> bg;

  // Membuat Label berisi glyph ikon `name`.
  // An unplaced label child of `parent`. Empty bg / color and size 0 count as absent:
  // bg falls back to the instance's, then to the parent's current -bg.
  tk::Widget make(const tk::Widget& parent, std::string_view name, std::string_view bg = {}, int size = 0,
                  std::string_view color = {}) const;
};

// Membuat frame berisi ikon font + label teks. Mengembalikan (frame, label).
// The frame is unplaced; the icon and the text label inside it are packed. An empty
// icon_color means PURPLE; icon_accent has no effect (a glyph has one colour). The frame is
// named `frame_name` (a fresh name when empty) and the text label "text".
std::pair<tk::Widget, tk::Widget> icon_label(const tk::Widget& parent, std::string_view name,
                                             std::string_view text, std::string_view fg, std::string_view bg,
                                             const tk::Arg& font, int icon_size = 16,
                                             std::string_view icon_color = {},
                                             std::string_view icon_accent = {}, int gap = 7,
                                             std::string_view frame_name = {});

using Command = std::function<void()>;

struct IconButtonOptions {
  std::string name = {};             // the frame's widget name; empty: a fresh one
  std::string hover_bg = {};         // empty: bg
  std::string icon_color = {};       // empty: PURPLE
  std::string icon_accent = {};      // accepted, without effect
  std::optional<tk::Arg> font = {};  // default {Segoe UI} 10 bold
  int padx = 16;
  int pady = 9;
  int size = 18;
  int gap = 8;
};

// Tombol premium dengan ikon font + efek hover.
// A frame (this widget) holding the glyph label "icon" and the text label "text". Copies share one
// button; its state lives as long as the Tk widget. Clicks act on the press of button 1.
class IconButton : public tk::Widget {
  struct State;
  std::shared_ptr<State> st_;

 public:
  IconButton(const tk::Widget& parent, std::string_view text, std::string_view icon, Command command,
             std::string_view bg, std::string_view fg, const IconButtonOptions& options = {});

  // The text label (its widget name is "text"; the glyph's is "icon").
  tk::Widget label;
  // The command a click runs; replacing it applies from the next click.
  Command& _command;

  // The base background: stored and painted on all three parts at once, whatever the pointer does.
  void set_base_bg(std::string_view color) const;
  // The background under the pointer: stored only; the next "<Enter>" shows it.
  void set_hover_bg(std::string_view color) const;
  void set_icon(std::string_view name) const;
  // The text's colour; the glyph keeps its own.
  void set_fg(std::string_view color) const;
  // The horizontal padding, left of the glyph and right of the text (equal on both sides);
  // IconButtonOptions::padx until set_padx changes it. Only the two packings change.
  int padx() const;
  void set_padx(int padx) const;
  // The width the glyph, the gap and the text ask for together: the button's requested width
  // without its horizontal padding.
  int content_width() const;
  // Memperbarui palet tombol saat tema berubah (tanpa membangun ulang).
  // Empty hover_bg means bg; empty fg / icon_color leave those colours as they are.
  void set_theme(std::string_view bg, std::string_view hover_bg = {}, std::string_view fg = {},
                 std::string_view icon_color = {}) const;
};

struct ModeChipOptions {
  std::optional<tk::Arg> font = {};  // default {Segoe UI} 9
  int size = 16;
  int gap = 7;
  int padx = 10;
  int pady = 6;
  std::string fg_disabled = {};  // empty: fg
  std::string name = {};         // the chip frame's widget name; empty: Tk's own
};

// Chip pilihan mode premium (ikon font + teks) dengan status terpilih.
// One chip of a group sharing `variable`; selected while the variable holds `value`.
class ModeChip : public tk::Widget {
  struct State;
  std::shared_ptr<State> st_;

 public:
  ModeChip(const tk::Widget& parent, std::string_view text, std::string_view icon, std::string_view value,
           tk::StringVar variable, Command command, std::string_view bg, std::string_view bg_active,
           std::string_view fg, std::string_view fg_active, std::string_view border_active,
           const ModeChipOptions& options = {});

  const std::string& value;

  // Shows the chip as selected or not, from the variable.
  void refresh() const;
  // Mengaktifkan/menonaktifkan chip (tampilan redup + tak bisa diklik).
  void set_enabled(bool enabled) const;
  // Memperbarui palet chip saat tema berubah, lalu render ulang.
  void set_theme(std::string_view bg, std::string_view bg_active, std::string_view fg,
                 std::string_view fg_active, std::string_view border_active,
                 std::string_view fg_disabled = {}) const;
};

}  // namespace kavro
