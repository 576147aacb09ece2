# The Tcl/Tk layer, the platform stand-ins and the icon font.
# Included by the top-level CMakeLists.txt after cmake/layers.cmake and the core layers.

# ---- Tcl/Tk 8.6 ------------------------------------------------------------------
find_path(KAVRO_TCL_INCLUDE_DIR tcl.h PATHS /usr/include/tcl8.6 PATH_SUFFIXES tcl8.6 REQUIRED)
find_path(KAVRO_TK_INCLUDE_DIR tk.h HINTS ${KAVRO_TCL_INCLUDE_DIR} PATH_SUFFIXES tcl8.6 REQUIRED)
pkg_check_modules(KAVRO_TCL_PC QUIET tcl)
pkg_check_modules(KAVRO_TK_PC QUIET tk)
find_library(KAVRO_TCL_LIBRARY NAMES tcl8.6 HINTS ${KAVRO_TCL_PC_LIBRARY_DIRS} REQUIRED)
find_library(KAVRO_TK_LIBRARY NAMES tk8.6 HINTS ${KAVRO_TK_PC_LIBRARY_DIRS} REQUIRED)
find_package(X11 REQUIRED)

kavro_add_layer(tk
  SOURCES
    src/tk/obj.cpp
    src/tk/interp.cpp
    src/tk/widget.cpp
    src/tk/var.cpp
    src/tk/photo.cpp
    src/tk/modal.cpp
    src/tk/defaults.cpp
    src/tk/wheel.cpp
    src/tk/runner.cpp
)
target_include_directories(kavro_tk SYSTEM PUBLIC ${KAVRO_TCL_INCLUDE_DIR} ${KAVRO_TK_INCLUDE_DIR})
target_link_libraries(kavro_tk PUBLIC ${KAVRO_TK_LIBRARY} ${KAVRO_TCL_LIBRARY} X11::X11 Threads::Threads)

# ---- The icon font (generated from Debian's Material Icons) ------------------------
set(KAVRO_MATERIAL_FONT
  /usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf
  CACHE FILEPATH "Material Icons font the icon font is generated from")
set(KAVRO_ICON_FONT_FILE ${CMAKE_BINARY_DIR}/fonts/kavro-icons.ttf)

# Debian's fontTools belongs to /usr/bin/python3; another python3 first on PATH may lack it.
if(NOT KAVRO_PYTHON3)
  foreach(candidate /usr/bin/python3 python3)
    find_program(_kavro_py NAMES ${candidate} NO_CACHE)
    if(_kavro_py)
      execute_process(COMMAND ${_kavro_py} -c "import fontTools"
                      RESULT_VARIABLE _kavro_py_rc OUTPUT_QUIET ERROR_QUIET)
      if(_kavro_py_rc EQUAL 0)
        set(KAVRO_PYTHON3 ${_kavro_py} CACHE FILEPATH "python3 with fontTools")
        break()
      endif()
    endif()
    unset(_kavro_py)
  endforeach()
endif()
if(NOT KAVRO_PYTHON3)
  message(FATAL_ERROR "No python3 with fontTools found (Debian: python3-fonttools)")
endif()

add_custom_command(
  OUTPUT ${KAVRO_ICON_FONT_FILE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/fonts
  COMMAND ${KAVRO_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/scripts/make-icon-font
          --source ${KAVRO_MATERIAL_FONT} --output ${KAVRO_ICON_FONT_FILE}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/scripts/make-icon-font ${KAVRO_MATERIAL_FONT}
  COMMENT "Generating the icon font"
  VERBATIM)
add_custom_target(kavro_icon_font ALL DEPENDS ${KAVRO_ICON_FONT_FILE})

# ---- Platform stand-ins ------------------------------------------------------------
kavro_add_layer(platform
  SOURCES
    src/platform/platform.cpp
    src/platform/fonts.cpp
)
target_link_libraries(kavro_platform PUBLIC Threads::Threads)
target_compile_definitions(kavro_platform PRIVATE KAVRO_ICON_FONT_FILE="${KAVRO_ICON_FONT_FILE}")
add_dependencies(kavro_platform kavro_icon_font)
