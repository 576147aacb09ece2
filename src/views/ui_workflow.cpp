// Image intake, the compression run, saving and resetting.
#include "views/kavro_responsive_ui.h"

namespace kavro {

void KAVROResponsiveUI::_register_drop(const tk::Widget&) {}
std::string KAVROResponsiveUI::_on_drop(const std::string&, const std::string& action) { return action; }
void KAVROResponsiveUI::pilih_gambar() {}
void KAVROResponsiveUI::load_image_path(const std::string&) {}
void KAVROResponsiveUI::update_preview() {}
void KAVROResponsiveUI::update_compressed_preview() {}
void KAVROResponsiveUI::kompres() {}
void KAVROResponsiveUI::simpan() {}
void KAVROResponsiveUI::reset() {}

}  // namespace kavro
