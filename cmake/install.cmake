# Installation: cmake --install <build dir> --prefix PREFIX
#   PREFIX/bin/kavro_pro
#   PREFIX/share/kavro-pro/fonts.conf, PREFIX/share/kavro-pro/fonts/kavro-icons.ttf
#   PREFIX/share/applications/kavro-pro.desktop
#   PREFIX/share/icons/hicolor/<N>x<N>/apps/kavro-pro.png
# The program finds its data as ../share/kavro-pro from its own folder (platform/fonts.h), so
# the folders are fixed here rather than taken from GNUInstallDirs.

set(KAVRO_ICON_SIZES 16 24 32 48 64 128 256)
set(KAVRO_INSTALL_DATA_DIR ${CMAKE_BINARY_DIR}/install-data)

add_executable(kavro_make_install_data ${CMAKE_CURRENT_SOURCE_DIR}/tools/make_install_data.cpp)
target_link_libraries(kavro_make_install_data PRIVATE kavro_config kavro_models kavro_platform)
target_compile_options(kavro_make_install_data PRIVATE ${KAVRO_WARNINGS})

set(_kavro_install_data_files
  ${KAVRO_INSTALL_DATA_DIR}/fonts.conf
  ${KAVRO_INSTALL_DATA_DIR}/kavro-pro.desktop.in)
foreach(size IN LISTS KAVRO_ICON_SIZES)
  list(APPEND _kavro_install_data_files ${KAVRO_INSTALL_DATA_DIR}/icons/${size}x${size}/apps/kavro-pro.png)
endforeach()

# In a sanitizer build the generator is checked for leaks like the tests, with the same list of
# libraries whose process-lifetime allocations LeakSanitizer cannot see referenced.
add_custom_command(
  OUTPUT ${_kavro_install_data_files}
  COMMAND ${CMAKE_COMMAND} -E env
          LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0
          $<TARGET_FILE:kavro_make_install_data> ${KAVRO_INSTALL_DATA_DIR} ${KAVRO_ICON_SIZES}
  DEPENDS kavro_make_install_data
  COMMENT "Generating the icon PNGs, fonts.conf and desktop entry for installation"
  VERBATIM)
add_custom_target(kavro_install_data ALL DEPENDS ${_kavro_install_data_files})

install(TARGETS kavro_pro RUNTIME DESTINATION bin)
install(FILES ${KAVRO_ICON_FONT_FILE} DESTINATION share/kavro-pro/fonts)
install(FILES ${KAVRO_INSTALL_DATA_DIR}/fonts.conf DESTINATION share/kavro-pro)
foreach(size IN LISTS KAVRO_ICON_SIZES)
  install(FILES ${KAVRO_INSTALL_DATA_DIR}/icons/${size}x${size}/apps/kavro-pro.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()
# The desktop entry names the program by its installed path, known only at install time.
install(CODE "set(KAVRO_DESKTOP_TEMPLATE \"${KAVRO_INSTALL_DATA_DIR}/kavro-pro.desktop.in\")
set(KAVRO_DESKTOP_STAGING \"${CMAKE_BINARY_DIR}/install-data/staged\")")
install(SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/cmake/install_desktop.cmake)
