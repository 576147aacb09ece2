# Window tests: the real KAVROResponsiveUI driven in-process under X.
# Included after gui/tests.cmake, whose kavro_add_gui_test it uses.
set(KAVRO_UI_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})

kavro_add_gui_test(ui_shell_tests
  SOURCES ${KAVRO_UI_TEST_DIR}/shell_test.cpp
  LIBS kavro_ui)
target_compile_definitions(ui_shell_tests PRIVATE KAVRO_PRO_EXE="$<TARGET_FILE:kavro_pro>")
add_dependencies(ui_shell_tests kavro_pro)

kavro_add_gui_test(ui_workflow_tests
  SOURCES ${KAVRO_UI_TEST_DIR}/workflow_test.cpp
  LIBS kavro_ui)

# Built for scripts/screenshot; not part of the test run.
add_executable(ui_screenshot_tests ${KAVRO_UI_TEST_DIR}/screenshot_test.cpp)
target_link_libraries(ui_screenshot_tests PRIVATE kavro_gui_harness kavro_ui)
target_compile_options(ui_screenshot_tests PRIVATE ${KAVRO_WARNINGS})

kavro_add_gui_test(ui_settings_panel_tests
  SOURCES ${KAVRO_UI_TEST_DIR}/settings_panel_test.cpp
  LIBS kavro_ui)

kavro_add_gui_test(ui_panels_tests
  SOURCES ${KAVRO_UI_TEST_DIR}/panels_test.cpp
  LIBS kavro_ui)
