// The before/after preview panel.
#include "views/ui_preview.h"

#include "views/image_photo.h"
#include "views/kavro_icons.h"
#include "views/ui_fonts.h"

namespace kavro {

namespace {
// Builds the two-pane preview and swaps each pane between a placeholder text and a photo. Clicks,
// the zoom button and drop registration are passed on to the callbacks in actions_, so the panel
// itself loads nothing. For each pane it keeps the photo on display and the image it was made
// from; show uses the latter to skip redundant work, and the clear methods reset both together
// with the label.
constexpr const char* kOriginalPlaceholder = "Klik atau tarik & lepas gambar di sini";
constexpr const char* kCompressedPlaceholder = "Hasil kompresi akan tampil di sini";
}  // namespace

// Actions are stored before create_preview runs, because it calls register_drop while building and
// its handlers read actions_ later.
PreviewPanel::PreviewPanel(const tk::Widget& parent, const ThemeSwitch& theme, Actions actions)
    : theme_(theme), actions_(std::move(actions)) {
  create_preview(parent);
}

// Defined here, where IconButton is a complete type, as the unique_ptr holding the zoom button
// needs that to delete it.
PreviewPanel::~PreviewPanel() = default;

void PreviewPanel::create_preview(const tk::Widget& parent) {
  tk::Interp& interp = parent.interp();
  const Palette& t = theme_.palette();
  const tk::List caption_font = ui_font(11, "bold");

  tk::Widget container = parent.create("frame", "-background", t.bg2, "-borderwidth", 0);
  container.pack("-fill", "both", "-expand", true, "-pady", tk::list(0, 6));
  tk::Widget inner = container.create("frame", "-background", t.bg2);
  inner.pack("-fill", "both", "-expand", true, "-padx", 12, "-pady", 6);

  tk::Widget header = inner.create("frame", "-background", t.bg2);
  header.pack("-fill", "x", "-pady", tk::list(0, 4));
  tk::Widget orig_title = icon_label(header, "image", "Original", t.fg, t.bg2, caption_font).first;
  orig_title.pack("-side", "left");
  tk::Widget res_title =
      icon_label(header, "check", "Hasil", t.success, t.bg2, caption_font, 16, t.success).first;
  res_title.pack("-side", "right");

  // Colours are taken from the palette at creation; apply_theme has to hand the button the same
  // four entries again after a switch.
  IconButtonOptions zoom;
  zoom.hover_bg = t.bg4;
  zoom.icon_color = t.accent;
  zoom.font = tk::Arg(ui_font(9, "bold"));
  zoom.padx = 10;
  zoom.pady = 3;
  zoom.size = 13;
  zoom.gap = 6;
  zoom.name = "zoom_btn";
  zoom_btn_ = std::make_unique<IconButton>(
      header, "Perbesar", "zoom", [this] { actions_.zoom(); }, t.bg3, t.fg, zoom);
  // Packed to the right after the result title, so it sits to the left of that title.
  zoom_btn_->pack("-side", "right", "-padx", tk::list(0, 14));

  preview_min_height_ = 190;
  tk::Widget images =
      inner.create_named("frame", "preview_images", "-background", t.bg, "-height", preview_min_height_);
  images.pack("-fill", "both", "-expand", true);
  // The row keeps the height it is given, whatever the photos in its panes request.
  interp.call("grid", "propagate", images, false);
  // Both panes share the width equally, so a wide photo in one cannot push the other aside.
  for (int column : {0, 1})
    interp.call("grid", "columnconfigure", images, column, "-weight", 1, "-uniform", "prev");
  interp.call("grid", "rowconfigure", images, 0, "-weight", 1);
  // Kept so that the row's height can be read and changed after the panel is built.
  preview_images_ = images;

  tk::Widget left = images.create("frame", "-background", t.bg, "-borderwidth", 0, "-highlightthickness", 1,
                                  "-highlightbackground", t.border, "-cursor", "hand2");
  left.grid("-row", 0, "-column", 0, "-sticky", "nsew", "-padx", tk::list(0, 5));
  preview_label_ =
      left.create_named("label", "preview_label", "-text", kOriginalPlaceholder, "-font", ui_font(11),
                        "-foreground", t.fg3, "-background", t.bg, "-justify", "center", "-cursor", "hand2");
  preview_label_.pack("-fill", "both", "-expand", true);
  // The label covers the frame, and Tk does not pass a click from a child to its parent frame, so
  // both need the binding.
  for (const tk::Widget& w : {left, preview_label_}) w.bind("<Button-1>", [this] { actions_.pick(); });

  tk::Widget right = images.create("frame", "-background", t.bg, "-borderwidth", 0, "-highlightthickness", 1,
                                   "-highlightbackground", t.border);
  right.grid("-row", 0, "-column", 1, "-sticky", "nsew", "-padx", tk::list(5, 0));
  compressed_label_ =
      right.create_named("label", "compressed_label", "-text", kCompressedPlaceholder, "-font", ui_font(11),
                         "-foreground", t.fg3, "-background", t.bg, "-justify", "center");
  compressed_label_.pack("-fill", "both", "-expand", true);

  // The callback is optional, and calling an empty std::function would throw. When set, it
  // receives both frames and both labels, so a drop is accepted on the result side too.
  if (actions_.register_drop)
    for (const tk::Widget& w : {left, preview_label_, right, compressed_label_}) actions_.register_drop(w);
}

// Steps run so that a failure leaves the old state usable: the new photo is made first, then
// shown, and only then replaces the kept one. As shown is set last, a preview whose photo could
// not be made is tried again on the next call.
void PreviewPanel::show(const ImagePtr& preview, const tk::Widget& pane, tk::Photo& kept, ImagePtr& shown) {
  try {
    // Compares pointers, not pixels: the same image object is skipped, an equal copy is drawn
    // again. A null preview leaves the pane unchanged; emptying it is up to the clear methods.
    if (!preview || preview == shown) return;
    tk::Photo photo = make_photo(pane.interp(), *preview);
    pane.configure("-image", photo, "-text", "");
    kept = photo;
    shown = preview;
  } catch (const std::exception&) {
  }
}

void PreviewPanel::show_original(const ImagePtr& preview) {
  show(preview, preview_label_, preview_label_photo_, preview_original_);
}

void PreviewPanel::show_compressed(const ImagePtr& preview) {
  show(preview, compressed_label_, compressed_label_photo_, preview_compressed_);
}

void PreviewPanel::clear_original() {
  // The label lets go of the image before the photo handle is dropped, so it does not refer to a
  // photo that may be gone.
  preview_label_.configure("-image", "", "-text", kOriginalPlaceholder);
  preview_label_photo_ = {};
  preview_original_.reset();
}

void PreviewPanel::clear_compressed() {
  compressed_label_.configure("-image", "", "-text", kCompressedPlaceholder);
  compressed_label_photo_ = {};
  // Forgetting the image matters as much as dropping the photo: otherwise showing the same preview
  // again would be skipped and the placeholder would stay.
  preview_compressed_.reset();
}

// Covers the zoom button alone, giving it the background, hover, text and icon colours it was
// created with, now from the current palette.
void PreviewPanel::apply_theme() const {
  const Palette& t = theme_.palette();
  zoom_btn_->set_theme(t.bg3, t.bg4, t.fg, t.accent);
}

}  // namespace kavro
