// The information cards.
#include "views/ui_info.h"

#include <algorithm>

#include "views/kavro_icons.h"
#include "views/ui_fonts.h"

namespace kavro {

// Builds the row of information cards and updates their texts. The constructor creates the cards
// from a table and stores their widget handles in cards_, indexed by InfoKey, which set_value and
// the savings update then use to reach a label. For the savings card, a comparison record is
// reduced to optional fields, savings_card_text turns these into caption, value and a growth flag,
// and the flag picks the colour from the current palette.
InfoCards::InfoCards(const tk::Widget& parent, const ThemeSwitch& theme) : theme_(theme) {
  create_info(parent);
}

// The container's padding leaves a margin around the row, and each table entry becomes one grid
// column, left to right in table order.
void InfoCards::create_info(const tk::Widget& parent) {
  const Palette& t = theme_.palette();
  tk::Widget container = parent.create("frame", "-background", t.bg2);
  container.pack("-fill", "x", "-pady", tk::list(0, 6));
  tk::Widget row = container.create("frame", "-background", t.bg2);
  row.pack("-fill", "x", "-padx", 12, "-pady", 6);

  struct CardDef {
    InfoKey key;
    const char* name;
    const char* caption;
    std::string_view color;
    const char* icon;
    std::string_view icon_color;
  };
  const CardDef card_defs[] = {
      {InfoKey::Original, "info_original", "Original", t.fg, "image", VectorIcon::PURPLE},
      {InfoKey::Compressed, "info_compressed", "Hasil", t.success, "check", t.success},
      {InfoKey::Savings, "info_savings", "Penghematan", t.warning, "coin", VectorIcon::GOLD},
      {InfoKey::Dimension, "info_dimension", "Dimensi", t.accent, "ruler", VectorIcon::PURPLE},
  };
  int column = 0;
  for (const CardDef& s : card_defs) {
    InfoCard card = create_info_card(row, s.name, s.caption, "-", s.color, s.icon, s.icon_color);
    card.frame.grid("-row", 0, "-column", column, "-padx", 5, "-pady", 0, "-sticky", "nsew");
    // The shared uniform group keeps the columns equally wide, so a long value in one card does
    // not squeeze its neighbours.
    parent.interp().call("grid", "columnconfigure", row, column, "-weight", 1, "-uniform", "info");
    // Stored under its key, not its column, so the table can be reordered without breaking
    // lookups. A new InfoKey also needs room in cards_, which holds four.
    cards_[static_cast<std::size_t>(s.key)] = card;
    ++column;
  }
}

InfoCard InfoCards::create_info_card(const tk::Widget& parent, std::string_view name, std::string_view title,
                                     std::string_view value, std::string_view color, std::string_view icon,
                                     std::string_view icon_color) const {
  const Palette& t = theme_.palette();
  InfoCard card;
  card.frame =
      parent.create_named("frame", name, "-background", t.bg3, "-borderwidth", 0, "-highlightthickness", 0);
  auto [caption, caption_text] = icon_label(card.frame, icon, title, t.fg3, t.bg3, ui_font(9), 15, icon_color,
                                            VectorIcon::GOLD, 6, "caption");
  caption.pack("-anchor", "w", "-padx", 12, "-pady", tk::list(4, 0));
  card.value_label = card.frame.create_named("label", "value", "-text", value, "-font", ui_font(14, "bold"),
                                             "-foreground", color, "-background", t.bg3);
  card.value_label.pack("-anchor", "w", "-padx", 12, "-pady", tk::list(2, 4));
  // Kept because the savings card changes its caption later; the icon beside it stays as created.
  card.title_label = caption_text;
  // In a narrow window a long value ("Membesar 12.5%") is wider than its card, whose width the
  // row shares out equally: it then wraps at a blank instead of being cut off at both ends.
  const tk::Widget value_label = card.value_label;
  card.frame.bind("<Configure>",
                  [value_label](tk::Call& call) {
                    // The 24 is the label's padding of 12 on both sides: a card 150 wide wraps at
                    // 126. The floor of 1 matters because Tk takes a wrap length of 0 as no
                    // wrapping.
                    const int wrap = std::max(call.to_int(0) - 24, 1);
                    // Setting the wrap length can change the card's height and raise this event
                    // again, so an unchanged value is left alone.
                    if (value_label.cget("-wraplength").to_int() != wrap)
                      value_label.configure("-wraplength", wrap);
                  },
                  {"%w"});
  card.value_label.configure("-justify", "left");
  return card;
}

void InfoCards::set_value(InfoKey key, std::string_view text) const {
  card(key).value_label.configure("-text", text);
}

void InfoCards::_update_savings_card(const std::optional<ComparisonInfo>& comparison) const {
  // Without a comparison the fields stay unset, which yields the caption "Penghematan" and the
  // value "-".
  SavingsFields fields;
  if (comparison) {
    fields.is_larger = comparison->is_larger;
    fields.change_label = comparison->change_label;
    fields.reduction_percent = comparison->reduction_percent;
  }
  const SavingsCardText shown = savings_card_text(fields);
  const InfoCard& savings = card(InfoKey::Savings);
  savings.title_label.configure("-text", shown.caption);
  const Palette& t = theme_.palette();
  savings.value_label.configure("-text", shown.value, "-foreground", shown.larger ? t.danger : t.warning);
}

// The change label wins over the reduction percentage, and "-" stands in when both are unset. For
// example, is_larger true with "Membesar 12.5%" gives the caption "Pembesaran", that text as value
// and larger set; a lone reduction of "40%" gives "Penghematan" and "40%".
SavingsCardText savings_card_text(const InfoCards::SavingsFields& fields) {
  // A record without any of these values reads like an empty one: the card's first state.
  SavingsCardText shown;
  shown.larger = fields.is_larger.value_or(false);
  shown.caption = shown.larger ? "Pembesaran" : "Penghematan";
  shown.value = fields.change_label        ? *fields.change_label
                : fields.reduction_percent ? *fields.reduction_percent
                                           : std::string("-");
  return shown;
}

}  // namespace kavro
