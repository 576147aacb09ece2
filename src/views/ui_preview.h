#pragma once
// The before/after preview panel: a caption row with the "Perbesar" button and two equal panes.
// The left pane opens the file dialog; both panes take drops when the window has drop support.
// The frame's height fit sets the height of the image row. Widgets: zoom_btn, the image row
// preview_images, and the panes' labels preview_label and compressed_label.
#include <functional>
#include <memory>

#include "models/kavro_image.h"
#include "tk/photo.h"
#include "tk/widget.h"
#include "views/theme_switch.h"

namespace kavro {

class IconButton;

class PreviewPanel {
 public:
  struct Actions {
    std::function<void()> pick;                            // a click on the left pane
    std::function<void()> zoom;                            // the "Perbesar" button
    std::function<void(const tk::Widget&)> register_drop;  // each pane frame and label
  };

  PreviewPanel(const tk::Widget& parent, const ThemeSwitch& theme, Actions actions);
  ~PreviewPanel();
  PreviewPanel(const PreviewPanel&) = delete;
  PreviewPanel& operator=(const PreviewPanel&) = delete;

  // Shows a preview on its pane unless it is the very image shown already; a failure to make the
  // photo keeps the pane as it is.
  void show_original(const ImagePtr& preview);
  void show_compressed(const ImagePtr& preview);
  // The pane's placeholder text again, without photo.
  void clear_original();
  void clear_compressed();
  // The zoom button's colours after a theme switch.
  void apply_theme() const;

  // The row of the two panes, whose height the frame fits, and its least height.
  const tk::Widget& preview_images() const { return preview_images_; }
  int _preview_min_height() const { return preview_min_height_; }

 private:
  void create_preview(const tk::Widget& parent);
  void show(const ImagePtr& preview, const tk::Widget& pane, tk::Photo& kept, ImagePtr& shown);

  const ThemeSwitch& theme_;
  Actions actions_;
  tk::Widget preview_images_, preview_label_, compressed_label_;
  int preview_min_height_ = 190;
  std::unique_ptr<IconButton> zoom_btn_;
  // Photos shown by the two panes (a label keeps its photo alive while it shows it).
  tk::Photo preview_label_photo_, compressed_label_photo_;
  // The preview images last shown (absent while a pane shows its placeholder).
  ImagePtr preview_original_, preview_compressed_;
};

}  // namespace kavro
