// Start-up services and the About dialog: the window hands them to its AppServices.
#include "views/app_services.h"
#include "views/kavro_responsive_ui.h"

namespace kavro {

void KAVROResponsiveUI::_maybe_show_about_on_first_run() { services_->_maybe_show_about_on_first_run(); }
void KAVROResponsiveUI::_check_updates_async(bool manual) { services_->_check_updates_async(manual); }
void KAVROResponsiveUI::_report_usage_async() { services_->_report_usage_async(); }
void KAVROResponsiveUI::_maybe_show_donation_nag() { services_->_maybe_show_donation_nag(); }
void KAVROResponsiveUI::show_about() { services_->show_about(); }

}  // namespace kavro
