# Install step: the desktop entry with Exec set to the installed program, quoted as the desktop
# entry format asks (quotes around the path, \ " ` $ escaped inside them, then every \ doubled
# as in any string value, % doubled for the field codes).
# Expects KAVRO_DESKTOP_TEMPLATE and KAVRO_DESKTOP_STAGING; CMAKE_INSTALL_PREFIX is the install's.
set(_exe "${CMAKE_INSTALL_PREFIX}/bin/kavro_pro")
if(_exe MATCHES "[\r\n]")
  message(FATAL_ERROR "The install prefix holds a line break; a desktop entry cannot name it.")
endif()
string(REPLACE "\\" "\\\\" _arg "${_exe}")
string(REPLACE "\"" "\\\"" _arg "${_arg}")
string(REPLACE "`" "\\`" _arg "${_arg}")
string(REPLACE "$" "\\$" _arg "${_arg}")
set(_arg "\"${_arg}\"")
string(REPLACE "\\" "\\\\" _arg "${_arg}")
string(REPLACE "%" "%%" _arg "${_arg}")

file(READ "${KAVRO_DESKTOP_TEMPLATE}" _text)
string(REPLACE "@KAVRO_EXEC@" "${_arg}" _text "${_text}")
file(MAKE_DIRECTORY "${KAVRO_DESKTOP_STAGING}")
file(WRITE "${KAVRO_DESKTOP_STAGING}/kavro-pro.desktop" "${_text}")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications" TYPE FILE
     FILES "${KAVRO_DESKTOP_STAGING}/kavro-pro.desktop")
