#pragma once
// The row of four equally wide information cards under the preview, and the savings card's
// caption, value and colour kept in step with the last comparison.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "controllers/kavro_compressor_controller.h"
#include "tk/widget.h"
#include "views/ui_theme.h"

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

  const InfoCard& card(InfoKey key) const { return cards_[static_cast<std::size_t>(key)]; }
  const std::array<InfoCard, 4>& cards() const { return cards_; }
  void set_value(InfoKey key, std::string_view text) const;
  // The savings card from a comparison record; without one, its first state.
  void _update_savings_card(const std::optional<ComparisonInfo>& comparison = std::nullopt) const;
  void _update_savings_card(const SavingsFields& fields) const;

 private:
  void create_info(const tk::Widget& parent);
  InfoCard create_info_card(const tk::Widget& parent, std::string_view title, std::string_view value,
                            std::string_view color, std::string_view icon, std::string_view icon_color) const;

  const ThemeSwitch& theme_;
  std::array<InfoCard, 4> cards_;
};

}  // namespace kavro
