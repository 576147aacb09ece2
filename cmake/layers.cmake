# The layers of src/ as build targets. src/layers.txt says what each layer may include; the
# same table drives scripts/check-layers.
#
# Each layer's sources see no src/ folder but their own and the ones the table allows: the
# target kavro_<layer> publishes one include root, ${KAVRO_LAYER_ROOTS}/<layer>/src, which holds
# a single symbolic link <layer> -> src/<layer> (the entry point's root holds its headers,
# src/*.h). Linking a layer's target brings its root, so "views/content_frame.h" is found from a
# target that links kavro_views and from no other; the spelling "layer/file.h" stays the same
# everywhere, and compile_commands.json names the real sources. (A root ends in src/ so that
# header paths keep reading .../src/<layer>/file.h, e.g. for clang-tidy's HeaderFilterRegex.)
# A relative "../views/x.h" still resolves (sources are compiled from src/, and a link is
# followed before its ".."): that spelling only scripts/check-layers refuses.
#
#   kavro_add_layer(<layer> [EXPOSES <layer>...] SOURCES <file>...)
#     the static library kavro_<layer>, linked to every layer the table allows: PUBLIC those
#     named in EXPOSES (layers whose headers this layer's headers include), PRIVATE the others.
#   kavro_layer_link(<target> <layer> [EXPOSES <layer>...])
#     the same include root and links for any target compiled as part of <layer>.
#   kavro_add_layer_probes()
#     EXCLUDE_FROM_ALL object libraries that compile, as part of each layer, one include of each
#     layer's first header; tests/layers/planted_include_test.sh builds them (a ctest test).

set(KAVRO_LAYER_TABLE ${PROJECT_SOURCE_DIR}/src/layers.txt)
set(KAVRO_LAYER_ROOTS ${CMAKE_BINARY_DIR}/layers)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KAVRO_LAYER_TABLE})

# ---- The table: KAVRO_LAYERS (bottom to top) and KAVRO_LAYER_ALLOWS_<layer> ------------------
set(KAVRO_LAYERS "")
file(STRINGS ${KAVRO_LAYER_TABLE} _kavro_table_lines)
foreach(_line IN LISTS _kavro_table_lines)
  string(REGEX REPLACE "#.*" "" _line "${_line}")
  string(STRIP "${_line}" _line)
  if(_line STREQUAL "")
    continue()
  endif()
  if(NOT _line MATCHES "^([a-z_]+):(.*)$")
    message(FATAL_ERROR "${KAVRO_LAYER_TABLE}: expected 'LAYER: LAYER...', got '${_line}'")
  endif()
  set(_layer ${CMAKE_MATCH_1})
  string(STRIP "${CMAKE_MATCH_2}" _allows)
  separate_arguments(_allows UNIX_COMMAND "${_allows}")
  if(_layer IN_LIST KAVRO_LAYERS)
    message(FATAL_ERROR "${KAVRO_LAYER_TABLE}: layer '${_layer}' has two lines")
  endif()
  foreach(_below IN LISTS _allows)
    if(NOT _below IN_LIST KAVRO_LAYERS)
      message(FATAL_ERROR "${KAVRO_LAYER_TABLE}: '${_layer}' names '${_below}', which is not on a line above it")
    endif()
  endforeach()
  list(APPEND KAVRO_LAYERS ${_layer})
  set(KAVRO_LAYER_ALLOWS_${_layer} ${_allows})
endforeach()
if(NOT "main" IN_LIST KAVRO_LAYERS)
  message(FATAL_ERROR "${KAVRO_LAYER_TABLE}: no line for 'main' (src/main.cpp and src/banner.*)")
endif()

# ---- Include roots -----------------------------------------------------------------------------
foreach(_layer IN LISTS KAVRO_LAYERS)
  set(_root ${KAVRO_LAYER_ROOTS}/${_layer}/src)
  file(MAKE_DIRECTORY ${_root})
  if(_layer STREQUAL "main")
    file(GLOB _entry_headers RELATIVE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/src/*.h)
    foreach(_header IN LISTS _entry_headers)
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${_header} ${_root}/${_header} SYMBOLIC)
    endforeach()
  else()
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${_layer} ${_root}/${_layer} SYMBOLIC)
  endif()
endforeach()

function(kavro_layer_link target layer)
  cmake_parse_arguments(ARG "" "" "EXPOSES" ${ARGN})
  if(NOT layer IN_LIST KAVRO_LAYERS)
    message(FATAL_ERROR "kavro_layer_link: '${layer}' is not a layer of ${KAVRO_LAYER_TABLE}")
  endif()
  foreach(_exposed IN LISTS ARG_EXPOSES)
    if(NOT _exposed IN_LIST KAVRO_LAYER_ALLOWS_${layer})
      message(FATAL_ERROR "kavro_layer_link: ${layer} may not include ${_exposed} (${KAVRO_LAYER_TABLE})")
    endif()
  endforeach()
  get_target_property(_type ${target} TYPE)
  if(_type STREQUAL "EXECUTABLE")
    set(_own PRIVATE)
  else()
    set(_own PUBLIC)
  endif()
  target_include_directories(${target} ${_own} $<BUILD_INTERFACE:${KAVRO_LAYER_ROOTS}/${layer}/src>)
  foreach(_below IN LISTS KAVRO_LAYER_ALLOWS_${layer})
    if(_below STREQUAL "main")
      continue()
    endif()
    if(_below IN_LIST ARG_EXPOSES AND NOT _type STREQUAL "EXECUTABLE")
      target_link_libraries(${target} PUBLIC kavro_${_below})
    else()
      target_link_libraries(${target} PRIVATE kavro_${_below})
    endif()
  endforeach()
endfunction()

function(kavro_add_layer layer)
  cmake_parse_arguments(ARG "" "" "EXPOSES;SOURCES" ${ARGN})
  # A layer whose headers expose another hands that layer's root to its users: the table must
  # let those users include it too, or the build would allow what the check refuses.
  foreach(_user IN LISTS KAVRO_LAYERS)
    if(layer IN_LIST KAVRO_LAYER_ALLOWS_${_user})
      foreach(_exposed IN LISTS ARG_EXPOSES)
        if(NOT _exposed IN_LIST KAVRO_LAYER_ALLOWS_${_user})
          message(FATAL_ERROR "${KAVRO_LAYER_TABLE}: ${_user} may include ${layer}, whose headers "
                              "include ${_exposed}, but may not include ${_exposed}")
        endif()
      endforeach()
    endif()
  endforeach()
  add_library(kavro_${layer} STATIC ${ARG_SOURCES})
  kavro_layer_link(kavro_${layer} ${layer} EXPOSES ${ARG_EXPOSES})
  target_compile_options(kavro_${layer} PRIVATE ${KAVRO_WARNINGS})
  set_property(GLOBAL APPEND PROPERTY KAVRO_LAYER_TARGETS ${layer})
endfunction()

# Probes: for each layer L (a library made by kavro_add_layer, or main), an object library
# layer_probe_L compiled as part of L, with one source per layer M that includes M's first
# header. tests/layers/planted_include_test.sh builds them and expects exactly the sources whose
# M is L or allowed for L to compile. The manifest lists "L M allowed|forbidden OBJECT" a line.
function(kavro_add_layer_probes)
  get_property(_built GLOBAL PROPERTY KAVRO_LAYER_TARGETS)
  set(_dir ${CMAKE_BINARY_DIR}/layer-probes)
  set(_manifest "")
  set(_targets "")
  foreach(_layer IN LISTS KAVRO_LAYERS)
    if(NOT _layer IN_LIST _built AND NOT _layer STREQUAL "main")
      continue()
    endif()
    set(_sources "")
    foreach(_other IN LISTS KAVRO_LAYERS)
      if(NOT _other IN_LIST _built AND NOT _other STREQUAL "main")
        continue()
      endif()
      if(_other STREQUAL "main")
        file(GLOB _headers RELATIVE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/src/*.h)
      else()
        file(GLOB _headers RELATIVE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/src/${_other}/*.h)
      endif()
      list(SORT _headers)
      list(GET _headers 0 _header)
      set(_source ${_dir}/${_layer}/includes_${_other}.cpp)
      file(CONFIGURE OUTPUT ${_source}
           CONTENT "// A source of ${_layer} including a header of ${_other} (cmake/layers.cmake).\n#include \"${_header}\"\n")
      list(APPEND _sources ${_source})
      if(_other STREQUAL _layer OR _other IN_LIST KAVRO_LAYER_ALLOWS_${_layer})
        set(_want allowed)
      else()
        set(_want forbidden)
      endif()
      string(APPEND _manifest "${_layer} ${_other} ${_want} ${_header} ${_source}\n")
    endforeach()
    add_library(layer_probe_${_layer} OBJECT EXCLUDE_FROM_ALL ${_sources})
    kavro_layer_link(layer_probe_${_layer} ${_layer})
    if(NOT _layer STREQUAL "main")
      # The layer's own usage requirements (e.g. libvips' headers for models).
      target_link_libraries(layer_probe_${_layer} PRIVATE kavro_${_layer})
    endif()
    string(APPEND _manifest "objects ${_layer} $<JOIN:$<TARGET_OBJECTS:layer_probe_${_layer}>, >\n")
    list(APPEND _targets layer_probe_${_layer})
  endforeach()
  string(JOIN " " _targets ${_targets})
  file(GENERATE OUTPUT ${_dir}/manifest.txt CONTENT "targets ${_targets}\n${_manifest}")
endfunction()
