# The main window and the program.
add_library(kavro_ui STATIC
  src/banner.cpp
  src/views/ui_window.cpp
  src/views/ui_settings.cpp
  src/views/ui_frame.cpp
  src/views/ui_header.cpp
  src/views/ui_preview.cpp
  src/views/ui_large_preview.cpp
  src/views/ui_info.cpp
  src/views/ui_settings_panel.cpp
  src/views/ui_actions.cpp
  src/views/ui_status.cpp
  src/views/ui_workflow.cpp
  src/views/image_photo.cpp
  src/views/ui_theme.cpp
  src/views/app_services.cpp
  src/views/service_calls.cpp
  src/views/dialogs/modal_dialog.cpp
  src/views/dialogs/about_dialog.cpp
  src/views/dialogs/licence_dialog.cpp
  src/views/dialogs/donation_dialog.cpp
  src/views/dialogs/update_dialog.cpp
)
target_include_directories(kavro_ui PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(kavro_ui PUBLIC kavro_core kavro_services kavro_views_kit kavro_platform kavro_tk)
target_compile_options(kavro_ui PRIVATE ${KAVRO_WARNINGS})

add_executable(kavro_pro src/main.cpp)
target_link_libraries(kavro_pro PRIVATE kavro_ui)
target_compile_options(kavro_pro PRIVATE ${KAVRO_WARNINGS})
