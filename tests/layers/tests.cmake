# The layer table of src/ (src/layers.txt): scripts/check-layers over every include, a self-test
# of the check on planted trees, and the build itself refusing a planted wrong include.
set(KAVRO_LAYER_EXCEPTIONS ${PROJECT_SOURCE_DIR}/scripts/layer-exceptions
    CACHE FILEPATH "Includes check-layers lets through (one 'FILE -> INCLUDED' a line)")
add_test(NAME check_layers
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-layers --root ${PROJECT_SOURCE_DIR}
                 --allow ${KAVRO_LAYER_EXCEPTIONS})
add_test(NAME check_layers_selftest COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_layers_test.sh)

# Each layer's probe sources include one header of every layer through the real targets'
# include roots and links (cmake/layers.cmake); the test builds them and expects exactly the
# includes the table allows to compile.
kavro_add_layer_probes()
add_test(NAME layers_build_refuses_wrong_includes
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/planted_include_test.sh ${CMAKE_BINARY_DIR}
                 ${CMAKE_BINARY_DIR}/layer-probes/manifest.txt ${CMAKE_GENERATOR})
# It compiles four probes at a time.
set_tests_properties(layers_build_refuses_wrong_includes PROPERTIES PROCESSORS 4 TIMEOUT 300)
