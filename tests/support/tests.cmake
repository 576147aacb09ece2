# Test support shared by the test targets: a scratch folder, whole-file reading and writing, and
# (for the window tests) the fixture owning a controller and the main window.

set(KAVRO_SUPPORT_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})

add_library(kavro_test_support STATIC ${KAVRO_SUPPORT_TEST_DIR}/temp_dir.cpp ${KAVRO_SUPPORT_TEST_DIR}/files.cpp)
target_include_directories(kavro_test_support PUBLIC ${KAVRO_SUPPORT_TEST_DIR})
target_compile_options(kavro_test_support PRIVATE ${KAVRO_WARNINGS})

# The window fixture, on the GUI harness (gui/tests.cmake) and the views.
add_library(kavro_test_window STATIC ${KAVRO_SUPPORT_TEST_DIR}/window_test.cpp)
target_link_libraries(kavro_test_window PUBLIC kavro_test_support kavro_gui_harness kavro_views)
target_compile_options(kavro_test_window PRIVATE ${KAVRO_WARNINGS})
