# The window (the views layer) and the program (the entry point, layer "main" of src/layers.txt).
# Keep the source lists one file a line.
kavro_add_layer(views
  EXPOSES config controllers models tk
  SOURCES
    src/views/kavro_icons.cpp
    src/views/ui_window.cpp
    src/views/settings_store.cpp
    src/views/content_frame.cpp
    src/views/ui_header.cpp
    src/views/ui_preview.cpp
    src/views/ui_large_preview.cpp
    src/views/ui_info.cpp
    src/views/ui_settings_panel.cpp
    src/views/ui_actions.cpp
    src/views/ui_status.cpp
    src/views/ui_workflow.cpp
    src/views/image_photo.cpp
    src/views/theme_switch.cpp
    src/views/app_services.cpp
    src/views/service_calls.cpp
    src/views/dialogs/modal_dialog.cpp
    src/views/dialogs/about_dialog.cpp
    src/views/dialogs/licence_dialog.cpp
    src/views/dialogs/donation_dialog.cpp
    src/views/dialogs/update_dialog.cpp
)
target_link_libraries(kavro_views PUBLIC nlohmann_json::nlohmann_json)

# The banner is the entry point's start-up text: only main.cpp (and its test) uses it, and it
# needs only config and util, so it is built with main rather than as a layer of its own.
set(KAVRO_ENTRY_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/src/banner.cpp
)
add_executable(kavro_pro src/main.cpp ${KAVRO_ENTRY_SOURCES})
kavro_layer_link(kavro_pro main)
target_compile_options(kavro_pro PRIVATE ${KAVRO_WARNINGS})
