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

# kavro_add_shuffled_runs(<gtest binary> [SCREEN <WxHxD>])
# ctest gives every test case a process of its own, which hides a case that leaves the process
# changed for the next. So each test binary also runs whole, as one process, its cases shuffled,
# once for each seed below. With SCREEN the run gets an X server of its own with one screen of that
# size (with-own-xvfb), so it shares no display with the other runs and takes no x11 lock.
#
# In a sanitizer build these runs look for memory errors but not for leaks; the runs of one case
# each keep looking for those. A process that runs for minutes outlives libvips' idle workers (a
# worker left without work for 15 s ends), and GLib leaks, by design, the slice allocator's table
# that each ending thread had (2,032 bytes each); its frames carry no symbols that a suppression
# could name short of every g_malloc0.
set(KAVRO_SHUFFLE_SEEDS 1 7)
function(kavro_add_shuffled_runs target)
  cmake_parse_arguments(ARG "" "SCREEN" "" ${ARGN})
  foreach(seed IN LISTS KAVRO_SHUFFLE_SEEDS)
    set(command $<TARGET_FILE:${target}> --gtest_shuffle --gtest_random_seed=${seed})
    if(ARG_SCREEN)
      list(PREPEND command ${KAVRO_SUPPORT_TEST_DIR}/with-own-xvfb ${ARG_SCREEN})
    endif()
    add_test(NAME ${target}.shuffled.seed${seed} COMMAND ${command})
    set_tests_properties(${target}.shuffled.seed${seed} PROPERTIES TIMEOUT 900
      ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=string_append::detect_leaks=0")
  endforeach()
endfunction()
