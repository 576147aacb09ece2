# The layer order of src/ (scripts/check-layers), and a self-test of the check on planted trees.
set(KAVRO_LAYER_EXCEPTIONS ${PROJECT_SOURCE_DIR}/scripts/layer-exceptions
    CACHE FILEPATH "Includes check-layers lets through (one 'FILE -> INCLUDED' a line)")
add_test(NAME check_layers
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-layers --root ${PROJECT_SOURCE_DIR}
                 --allow ${KAVRO_LAYER_EXCEPTIONS})
add_test(NAME check_layers_selftest COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_layers_test.sh)
