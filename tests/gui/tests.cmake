# GUI tests: in-process Tk under X (scripts/run-tests starts xvfb-run when DISPLAY is unset).
# Every GUI test case carries RESOURCE_LOCK x11: the cases share one X server and grab input.

set(KAVRO_GUI_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})

# The harness: fixture, dialog stubs, pixel capture and the gtest main.
add_library(kavro_gui_harness STATIC ${KAVRO_GUI_TEST_DIR}/harness.cpp)
target_include_directories(kavro_gui_harness PUBLIC ${KAVRO_GUI_TEST_DIR})
target_link_libraries(kavro_gui_harness PUBLIC kavro_tk kavro_platform kavro_test_support GTest::gtest)
target_compile_options(kavro_gui_harness PRIVATE ${KAVRO_WARNINGS})

# kavro_add_gui_test(<name> SOURCES <files...> [LIBS <targets...>])
# Builds a test executable on the harness and registers each of its cases with ctest.
function(kavro_add_gui_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE kavro_gui_harness ${ARG_LIBS})
  target_compile_options(${name} PRIVATE ${KAVRO_WARNINGS})
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES RESOURCE_LOCK x11 TIMEOUT 120)
  kavro_add_shuffled_runs(${name} SCREEN 1280x1024x24)
endfunction()

kavro_add_gui_test(gui_tk_tests
  SOURCES ${KAVRO_GUI_TEST_DIR}/tk_layer_test.cpp ${KAVRO_GUI_TEST_DIR}/runner_test.cpp)
kavro_add_gui_test(gui_platform_tests
  SOURCES ${KAVRO_GUI_TEST_DIR}/platform_test.cpp ${KAVRO_GUI_TEST_DIR}/fonts_test.cpp
  LIBS kavro_views)
kavro_add_gui_test(gui_kit_tests
  SOURCES ${KAVRO_GUI_TEST_DIR}/kit_test.cpp
  LIBS kavro_views)
