// Start-up services and the About dialog: the window hands them to its AppServices.
#include "views/app_services.h"
#include "views/kavro_responsive_ui.h"

namespace kavro {

void KAVROResponsiveUI::_maybe_show_about_on_first_run() { _services->_maybe_show_about_on_first_run(); }
void KAVROResponsiveUI::_check_updates_async(bool manual) { _services->_check_updates_async(manual); }
void KAVROResponsiveUI::_report_usage_async() { _services->_report_usage_async(); }
void KAVROResponsiveUI::_maybe_show_donation_nag() { _services->_maybe_show_donation_nag(); }
void KAVROResponsiveUI::show_about() { _services->show_about(); }

}  // namespace kavro
