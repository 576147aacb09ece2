// The settings panel: modes, output format, file name and the responsive columns.
#include "views/kavro_icons.h"
#include "views/kavro_responsive_ui.h"

namespace kavro {

void KAVROResponsiveUI::create_settings(const tk::Widget& parent) {
  mode_var.emplace(interp, "auto");
  output_format_var.emplace(interp, AppConfig::DEFAULT_OUTPUT_FORMAT);
  subsampling_var.emplace(interp, AppConfig::DEFAULT_SUBSAMPLING);
  name_format_var.emplace(interp, AppConfig::DEFAULT_NAME_FORMAT);
  quality_var.emplace(interp, 85);
  tk::Widget card = parent.create("frame", "-background", theme->at("bg2"));
  card.grid("-row", 0, "-column", 0, "-sticky", "nsew", "-padx", tk::list(0, 6));
}

void KAVROResponsiveUI::_layout_chips(int) {}
void KAVROResponsiveUI::_on_settings_cols_configure() {}
void KAVROResponsiveUI::on_format_change() {}
void KAVROResponsiveUI::on_output_format_change() {}
void KAVROResponsiveUI::update_name_preview() {}
std::string KAVROResponsiveUI::get_filename() { return AppConfig::get_filename(name_format_var->get()); }
std::string KAVROResponsiveUI::_current_ext() { return AppConfig::output_extension(output_format_var->get()); }
void KAVROResponsiveUI::_on_mode_select() {}
void KAVROResponsiveUI::toggle_mode() {}
void KAVROResponsiveUI::_lock_settings_row_height() {}
void KAVROResponsiveUI::update_quality(const std::string&) {}
void KAVROResponsiveUI::set_target_size(int) {}

}  // namespace kavro
