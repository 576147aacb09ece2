// The before/after preview panel: a caption row with the "Perbesar" button and two equal panes.
// The workflow puts the preview photos and the placeholder texts into the pane labels; the frame's
// height fit sets the height of the image row.
#include "views/kavro_icons.h"
#include "views/kavro_responsive_ui.h"

namespace kavro {

void KAVROResponsiveUI::create_preview(const tk::Widget& parent) {
  const Palette& t = *theme;
  const tk::List caption_font = tk::list("Segoe UI", 11, "bold");

  tk::Widget container = parent.create("frame", "-background", t.at("bg2"), "-borderwidth", 0);
  container.pack("-fill", "both", "-expand", true, "-pady", tk::list(0, 6));
  tk::Widget inner = container.create("frame", "-background", t.at("bg2"));
  inner.pack("-fill", "both", "-expand", true, "-padx", 12, "-pady", 6);

  tk::Widget header = inner.create("frame", "-background", t.at("bg2"));
  header.pack("-fill", "x", "-pady", tk::list(0, 4));
  tk::Widget orig_title = icon_label(header, "image", "Original", t.at("fg"), t.at("bg2"), caption_font).first;
  orig_title.pack("-side", "left");
  tk::Widget res_title =
      icon_label(header, "check", "Hasil", t.at("success"), t.at("bg2"), caption_font, 16, t.at("success")).first;
  res_title.pack("-side", "right");

  IconButtonOptions zoom;
  zoom.hover_bg = t.at("bg4");
  zoom.icon_color = t.at("accent");
  zoom.font = tk::Arg(tk::list("Segoe UI", 9, "bold"));
  zoom.padx = 10;
  zoom.pady = 3;
  zoom.size = 13;
  zoom.gap = 6;
  zoom_btn = std::make_unique<IconButton>(header, "Perbesar", "zoom", [this] { _show_large_preview(); },
                                          t.at("bg3"), t.at("fg"), zoom);
  zoom_btn->pack("-side", "right", "-padx", tk::list(0, 14));

  _preview_min_height = 190;
  tk::Widget images = inner.create("frame", "-background", t.at("bg"), "-height", _preview_min_height);
  images.pack("-fill", "both", "-expand", true);
  // The row keeps the height it is given, whatever the photos in its panes request.
  interp.call("grid", "propagate", images, false);
  for (int column : {0, 1}) interp.call("grid", "columnconfigure", images, column, "-weight", 1, "-uniform", "prev");
  interp.call("grid", "rowconfigure", images, 0, "-weight", 1);
  preview_images = images;

  tk::Widget left = images.create("frame", "-background", t.at("bg"), "-borderwidth", 0, "-highlightthickness", 1,
                                  "-highlightbackground", t.at("border"), "-cursor", "hand2");
  left.grid("-row", 0, "-column", 0, "-sticky", "nsew", "-padx", tk::list(0, 5));
  preview_label = left.create("label", "-text", "Klik atau tarik & lepas gambar di sini", "-font",
                              tk::list("Segoe UI", 11), "-foreground", t.at("fg3"), "-background", t.at("bg"),
                              "-justify", "center", "-cursor", "hand2");
  preview_label.pack("-fill", "both", "-expand", true);
  for (const tk::Widget& w : {left, preview_label}) w.bind("<Button-1>", [this] { pilih_gambar(); });

  tk::Widget right = images.create("frame", "-background", t.at("bg"), "-borderwidth", 0, "-highlightthickness", 1,
                                   "-highlightbackground", t.at("border"));
  right.grid("-row", 0, "-column", 1, "-sticky", "nsew", "-padx", tk::list(5, 0));
  compressed_label = right.create("label", "-text", "Hasil kompresi akan tampil di sini", "-font",
                                  tk::list("Segoe UI", 11), "-foreground", t.at("fg3"), "-background", t.at("bg"),
                                  "-justify", "center");
  compressed_label.pack("-fill", "both", "-expand", true);

  for (const tk::Widget& w : {left, preview_label, right, compressed_label}) _register_drop(w);
}

}  // namespace kavro
