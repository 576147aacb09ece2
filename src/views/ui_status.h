#pragma once
// The status bar: the coloured status dot, the status text, the progress indicator (hidden while
// nothing runs) and, at the right, the loaded file's name. Widgets: status_icon, status_label,
// progress_container with its progress, and file_info with its "text" label.
#include <string_view>

#include "tk/widget.h"
#include "views/theme_switch.h"

namespace kavro {

class StatusBar {
 public:
  StatusBar(const tk::Widget& parent, const ThemeSwitch& theme);
  StatusBar(const StatusBar&) = delete;
  StatusBar& operator=(const StatusBar&) = delete;

  void set_status(std::string_view text) const;
  // The dot's colour (a palette colour: "success", "warning", "danger" or "fg3" of the moment).
  void _set_status_dot(std::string_view color) const;
  void set_file_info(std::string_view text) const;
  // Shows the progress indicator running.
  void start_progress() const;
  // Stops the indicator and hides it.
  void _finish_progress() const;

 private:
  void _show_progress(bool show = true) const;
  void create_status(const tk::Widget& parent);
  void create_progress(const tk::Widget& parent);

  const ThemeSwitch& theme_;
  tk::Widget status_icon_, status_label_, file_info_label_, progress_container_, progress_;
};

}  // namespace kavro
