// The row of four equally wide information cards under the preview, and the savings card's
// caption, value and colour kept in step with the last comparison.
#include <algorithm>

#include "views/kavro_icons.h"
#include "views/kavro_responsive_ui.h"

namespace kavro {

void KAVROResponsiveUI::create_info(const tk::Widget& parent) {
  const Palette& t = *theme;
  tk::Widget container = parent.create("frame", "-background", t.at("bg2"));
  container.pack("-fill", "x", "-pady", tk::list(0, 6));
  tk::Widget row = container.create("frame", "-background", t.at("bg2"));
  row.pack("-fill", "x", "-padx", 12, "-pady", 6);

  struct CardDef {
    const char* key;
    const char* caption;
    std::string color;
    const char* icon;
    std::string icon_color;
  };
  const CardDef card_defs[] = {
      {"original", "Original", t.at("fg"), "image", std::string(VectorIcon::PURPLE)},
      {"compressed", "Hasil", t.at("success"), "check", t.at("success")},
      {"savings", "Penghematan", t.at("warning"), "coin", std::string(VectorIcon::GOLD)},
      {"dimension", "Dimensi", t.at("accent"), "ruler", std::string(VectorIcon::PURPLE)},
  };
  info_cards.clear();
  int column = 0;
  for (const CardDef& s : card_defs) {
    InfoCard card = create_info_card(row, s.caption, "-", s.color, s.icon, s.icon_color);
    card.frame.grid("-row", 0, "-column", column, "-padx", 5, "-pady", 0, "-sticky", "nsew");
    interp.call("grid", "columnconfigure", row, column, "-weight", 1, "-uniform", "info");
    info_cards[s.key] = card;
    ++column;
  }
}

InfoCard KAVROResponsiveUI::create_info_card(const tk::Widget& parent, const std::string& title,
                                             const std::string& value, const std::string& color,
                                             const std::string& icon, const std::string& icon_color) {
  const Palette& t = *theme;
  InfoCard card;
  card.frame = parent.create("frame", "-background", t.at("bg3"), "-borderwidth", 0, "-highlightthickness", 0);
  auto [caption, caption_text] = icon_label(card.frame, icon, title, t.at("fg3"), t.at("bg3"),
                                            tk::list("Segoe UI", 9), 15, icon_color, VectorIcon::GOLD, 6);
  caption.pack("-anchor", "w", "-padx", 12, "-pady", tk::list(4, 0));
  card.value_label = card.frame.create("label", "-text", value, "-font", tk::list("Segoe UI", 14, "bold"),
                                       "-foreground", color, "-background", t.at("bg3"));
  card.value_label.pack("-anchor", "w", "-padx", 12, "-pady", tk::list(2, 4));
  card.title_label = caption_text;
  // In a narrow window a long value ("Membesar 12.5%") is wider than its card, whose width the
  // row shares out equally: it then wraps at a blank instead of being cut off at both ends.
  const tk::Widget value_label = card.value_label;
  card.frame.bind(
      "<Configure>",
      [value_label](tk::Call& call) {
        const int wrap = std::max(call.to_int(0) - 24, 1);
        if (value_label.cget("-wraplength").to_int() != wrap) value_label.configure("-wraplength", wrap);
      },
      {"%w"});
  card.value_label.configure("-justify", "left");
  return card;
}

void KAVROResponsiveUI::_update_savings_card(const std::optional<ComparisonInfo>& comparison) {
  SavingsFields fields;
  if (comparison) {
    fields.is_larger = comparison->is_larger;
    fields.change_label = comparison->change_label;
    fields.reduction_percent = comparison->reduction_percent;
  }
  _update_savings_card(fields);
}

void KAVROResponsiveUI::_update_savings_card(const SavingsFields& fields) {
  const InfoCard& card = info_cards.at("savings");
  // A record without any of these values reads like an empty one: the card's first state.
  const bool larger = fields.is_larger.value_or(false);
  card.title_label.configure("-text", larger ? "Pembesaran" : "Penghematan");
  const std::string value = fields.change_label ? *fields.change_label
                            : fields.reduction_percent ? *fields.reduction_percent
                                                       : std::string("-");
  card.value_label.configure("-text", value, "-foreground", theme->at(larger ? "danger" : "warning"));
}

}  // namespace kavro
