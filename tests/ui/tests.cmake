# Window tests: the real KAVROResponsiveUI driven in-process under X.
# Included after gui/tests.cmake, whose kavro_add_gui_test it uses.
set(KAVRO_UI_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})

# With the entry point's banner, compiled here as part of layer main.
kavro_add_gui_test(ui_shell_tests
  SOURCES ${KAVRO_UI_TEST_DIR}/shell_test.cpp ${KAVRO_ENTRY_SOURCES}
  LIBS kavro_views kavro_test_window)
kavro_layer_link(ui_shell_tests main)
target_compile_definitions(ui_shell_tests PRIVATE KAVRO_PRO_EXE="$<TARGET_FILE:kavro_pro>")
add_dependencies(ui_shell_tests kavro_pro)

kavro_add_gui_test(ui_workflow_tests
  SOURCES ${KAVRO_UI_TEST_DIR}/workflow_test.cpp
  LIBS kavro_views kavro_test_window)

# Built for scripts/screenshot; not part of the test run.
add_executable(ui_screenshot_tests ${KAVRO_UI_TEST_DIR}/screenshot_test.cpp)
target_link_libraries(ui_screenshot_tests PRIVATE kavro_gui_harness kavro_views kavro_test_window)
target_compile_options(ui_screenshot_tests PRIVATE ${KAVRO_WARNINGS})

kavro_add_gui_test(ui_settings_panel_tests
  SOURCES ${KAVRO_UI_TEST_DIR}/settings_panel_test.cpp
  LIBS kavro_views kavro_test_window)

kavro_add_gui_test(ui_panels_tests
  SOURCES ${KAVRO_UI_TEST_DIR}/panels_test.cpp
  LIBS kavro_views kavro_test_window)

# A window closed during a compression, then a normal return from main.
add_executable(ui_exit_check ${KAVRO_UI_TEST_DIR}/exit_check.cpp)
target_link_libraries(ui_exit_check PRIVATE kavro_views kavro_platform kavro_test_support)
target_compile_options(ui_exit_check PRIVATE ${KAVRO_WARNINGS})
add_test(NAME ui_exit_check COMMAND ui_exit_check)
set_tests_properties(ui_exit_check PROPERTIES RESOURCE_LOCK x11 TIMEOUT 120)

kavro_add_gui_test(ui_dialogs_tests
  SOURCES ${KAVRO_UI_TEST_DIR}/dialogs_test.cpp
  LIBS kavro_views kavro_test_window)

# With the services' local HTTPS server for the real release check, download and report.
find_program(KAVRO_TEST_PYTHON NAMES python3 REQUIRED)
kavro_add_gui_test(ui_app_services_tests
  SOURCES ${KAVRO_UI_TEST_DIR}/app_services_test.cpp ${KAVRO_UI_TEST_DIR}/../services/test_server.cpp
  LIBS kavro_views kavro_services kavro_util kavro_test_window)
target_include_directories(ui_app_services_tests PRIVATE ${KAVRO_UI_TEST_DIR}/../services)
target_compile_definitions(ui_app_services_tests PRIVATE
  KAVRO_TEST_SERVER_SCRIPT="${KAVRO_UI_TEST_DIR}/../services/https_test_server.py"
  KAVRO_TEST_PYTHON="${KAVRO_TEST_PYTHON}")

# The update dialog on a small screen: under an X server of its own with one 640x480 screen,
# whatever DISPLAY says (the script starts it on a free display and stops it afterwards).
add_executable(ui_small_screen_tests ${KAVRO_UI_TEST_DIR}/small_screen_test.cpp)
target_link_libraries(ui_small_screen_tests PRIVATE kavro_gui_harness kavro_views kavro_util)
target_compile_options(ui_small_screen_tests PRIVATE ${KAVRO_WARNINGS})
add_test(NAME ui_small_screen_tests
  COMMAND ${KAVRO_SUPPORT_TEST_DIR}/with-own-xvfb 640x480x24 $<TARGET_FILE:ui_small_screen_tests>)
set_tests_properties(ui_small_screen_tests PROPERTIES TIMEOUT 180)
kavro_add_shuffled_runs(ui_small_screen_tests SCREEN 640x480x24)
