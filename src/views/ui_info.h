#pragma once
// The row of four equally wide information cards under the preview, and the savings card's
// caption, value and colour kept in step with the last comparison. The cards' frames are named
// info_original, info_compressed, info_savings and info_dimension; each holds its "caption" row
// (the icon and the "text" label) and its "value" label.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "controllers/kavro_compressor_controller.h"
#include "tk/widget.h"
#include "views/theme_switch.h"

namespace kavro {

// An information card: a frame with its value and caption labels.
struct InfoCard {
  tk::Widget frame;
  tk::Widget value_label;
  tk::Widget title_label;
};

// The four cards, left to right.
enum class InfoKey { Original, Compressed, Savings, Dimension };

class InfoCards {
 public:
  // What the savings card reads from a comparison record; an unset field is a missing key.
  struct SavingsFields {
    std::optional<bool> is_larger;
    std::optional<std::string> change_label;
    std::optional<std::string> reduction_percent;
  };

  InfoCards(const tk::Widget& parent, const ThemeSwitch& theme);
  InfoCards(const InfoCards&) = delete;
  InfoCards& operator=(const InfoCards&) = delete;

  void set_value(InfoKey key, std::string_view text) const;
  // The savings card from a comparison record; without one, its first state.
  void _update_savings_card(const std::optional<ComparisonInfo>& comparison = std::nullopt) const;

 private:
  const InfoCard& card(InfoKey key) const { return cards_[static_cast<std::size_t>(key)]; }
  void create_info(const tk::Widget& parent);
  InfoCard create_info_card(const tk::Widget& parent, std::string_view name, std::string_view title,
                            std::string_view value, std::string_view color, std::string_view icon,
                            std::string_view icon_color) const;

  const ThemeSwitch& theme_;
  std::array<InfoCard, 4> cards_;
};

// What the savings card shows for a record's values: its caption and value, and whether it shows a
// growth (in "danger"; otherwise in "warning"). A record without any of them reads like no record.
struct SavingsCardText {
  std::string caption;
  std::string value;
  bool larger = false;
};
SavingsCardText savings_card_text(const InfoCards::SavingsFields& fields);

}  // namespace kavro
