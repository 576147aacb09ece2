# Service tests: the HTTPS client, release check, package download and usage state, against a
# local HTTPS server the tests start themselves (no X server needed).

set(KAVRO_SERVICES_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})
find_program(KAVRO_TEST_PYTHON NAMES python3 REQUIRED)

add_executable(services_tests
  ${KAVRO_SERVICES_TEST_DIR}/test_server.cpp
  ${KAVRO_SERVICES_TEST_DIR}/py_json_test.cpp
  ${KAVRO_SERVICES_TEST_DIR}/https_client_test.cpp
  ${KAVRO_SERVICES_TEST_DIR}/updater_test.cpp
  ${KAVRO_SERVICES_TEST_DIR}/usage_test.cpp
  ${KAVRO_SERVICES_TEST_DIR}/download_test.cpp
  ${KAVRO_SERVICES_TEST_DIR}/hostile_release_test.cpp
  ${KAVRO_SERVICES_TEST_DIR}/release_fuzz_regression_test.cpp
  ${KAVRO_SERVICES_TEST_DIR}/usage_state_files_test.cpp
  ${PROJECT_SOURCE_DIR}/fuzz/fuzz_release_entry.cpp
  ${PROJECT_SOURCE_DIR}/fuzz/usage_entry.cpp
)
target_link_libraries(services_tests PRIVATE kavro_services kavro_util kavro_test_support GTest::gtest_main)
# The fuzz targets' entries and their kept findings and seeds.
target_include_directories(services_tests PRIVATE ${PROJECT_SOURCE_DIR}/fuzz)
target_compile_definitions(services_tests PRIVATE
  KAVRO_FUZZ_REGRESSIONS_DIR="${PROJECT_SOURCE_DIR}/tests/fuzz_regressions"
  KAVRO_FUZZ_SEEDS_DIR="${PROJECT_SOURCE_DIR}/fuzz/seeds")
target_compile_options(services_tests PRIVATE ${KAVRO_WARNINGS})
target_compile_definitions(services_tests PRIVATE
  KAVRO_TEST_SERVER_SCRIPT="${KAVRO_SERVICES_TEST_DIR}/https_test_server.py"
  KAVRO_TEST_PYTHON="${KAVRO_TEST_PYTHON}")
gtest_discover_tests(services_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
kavro_add_shuffled_runs(services_tests)
