// The four information cards.
#include "views/kavro_responsive_ui.h"

namespace kavro {

void KAVROResponsiveUI::create_info(const tk::Widget&) {}

InfoCard KAVROResponsiveUI::create_info_card(const tk::Widget&, const std::string&, const std::string&,
                                             const std::string&, const std::string&) {
  return {};
}

void KAVROResponsiveUI::_update_savings_card(const std::optional<ComparisonInfo>&) {}

}  // namespace kavro
