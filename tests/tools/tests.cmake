# The build-time tools (the install-data generator and the fuzz seed generator, built here too so
# that every build checks it) start libvips without printing its warnings.
add_executable(kavro_vips_start_probe ${CMAKE_CURRENT_LIST_DIR}/vips_start_probe.cpp)
target_link_libraries(kavro_vips_start_probe PRIVATE PkgConfig::VIPS)
target_compile_options(kavro_vips_start_probe PRIVATE ${KAVRO_WARNINGS})

add_executable(kavro_check_make_seeds ${PROJECT_SOURCE_DIR}/fuzz/make_seeds.cpp)
target_link_libraries(kavro_check_make_seeds PRIVATE kavro_models)
target_compile_options(kavro_check_make_seeds PRIVATE ${KAVRO_WARNINGS})

add_test(NAME tools_start_libvips_quietly
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/quiet_start_test.sh $<TARGET_FILE:kavro_vips_start_probe>
                 $<TARGET_FILE:kavro_make_install_data> $<TARGET_FILE:kavro_check_make_seeds>)
set_tests_properties(tools_start_libvips_quietly PROPERTIES TIMEOUT 300)
