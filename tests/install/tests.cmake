# Install test: cmake --install into a fresh prefix, then the installed program on the test's X display.
add_test(NAME install_test
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/install_test.sh ${CMAKE_BINARY_DIR})
set_tests_properties(install_test PROPERTIES RESOURCE_LOCK x11 TIMEOUT 300)
