// Start-up services: first-run About dialog, release check, usage report, donation reminder.
#include "views/kavro_responsive_ui.h"

namespace kavro {

void KAVROResponsiveUI::_maybe_show_about_on_first_run() { _about_shown_on_start = false; }
void KAVROResponsiveUI::_check_updates_async(bool) {}
void KAVROResponsiveUI::_report_usage_async() {}
void KAVROResponsiveUI::_maybe_show_donation_nag() {}
void KAVROResponsiveUI::show_about() {}

}  // namespace kavro
