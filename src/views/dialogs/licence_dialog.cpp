/*
 * Shows the licence in a ModalDialog: headings and a wrapped summary, then the full text in a
 * bordered box that scrolls, then the close button. The text widget and its scrollbar are tied to
 * each other by widget path, so both must exist before the second half of the link is made. The
 * close button and the Escape key use separate closers for the same window, and whichever runs
 * first destroys it.
 */
#include "views/dialogs/licence_dialog.h"

namespace kavro {
namespace {

constexpr const char* kSummary =
    "Ringkasan: aplikasi ini boleh dipakai, disalin, diubah, dan dibagikan secara bebas, termasuk untuk "
    "keperluan komersial, selama pemberitahuan hak cipta dan izin ini disertakan. Aplikasi diberikan apa "
    "adanya, tanpa jaminan. Teks berbahasa Inggris di bawah ini adalah versi yang mengikat secara hukum.";

}  // namespace

void LicenceDialog::show(const DialogEnv& env) {
  ModalDialog d(env, "licence", "Lisensi " + AppConfig::APP_NAME, 28, 22);
  const tk::Widget& body = d.body();

  d.text(body, "licence_heading", "Lisensi " + AppConfig::LICENSE_NAME, 14, "bold", &Palette::fg)
      .pack("-anchor", "w");
  d.text(body, "licence_version", AppConfig::APP_NAME + " versi " + AppConfig::VERSION, 9, nullptr,
         &Palette::fg3)
      .pack("-anchor", "w", "-pady", tk::list(2, 6));
  const tk::Widget summary = d.text(body, "licence_summary", kSummary, 9, nullptr, &Palette::fg3);
  summary.configure("-wraplength", 600, "-justify", "left", "-anchor", "w");
  summary.pack("-anchor", "w", "-pady", tk::list(0, 10));

  const tk::Widget frame = body.create_named(
      "frame", "licence_frame", "-background", d.color(&Palette::bg3), "-highlightthickness", 1,
      "-highlightbackground", d.color(&Palette::border), "-highlightcolor", d.color(&Palette::border));
  frame.pack("-fill", "both", "-expand", true);
  // With "-wrap none" the licence keeps its own line breaks. The width of 80 and height of 18
  // count characters and lines, not pixels, so the box's size follows the font.
  const tk::Widget teks =
      frame.create_named("text", "licence_text", "-width", 80, "-height", 18, "-wrap", "none", "-borderwidth",
                         0, "-highlightthickness", 0, "-background", d.color(&Palette::bg3), "-foreground",
                         d.color(&Palette::fg), "-font", tk::list("Consolas", 9), "-padx", 12, "-pady", 10);
  // The insert must come before the state change, as a disabled Tk text ignores inserts, even
  // those made by the program.
  teks.call("insert", "1.0", AppConfig::LICENSE_TEXT);
  teks.configure("-state", "disabled");
  const tk::Widget scrollbar = frame.create_named("scrollbar", "licence_scrollbar", "-orient", "vertical",
                                                  "-command", tk::list(teks.path(), "yview"));
  // The reverse direction: the text reports its visible range to the scrollbar, so the slider also
  // follows scrolling that did not start there.
  teks.configure("-yscrollcommand", tk::list(scrollbar.path(), "set"));
  teks.pack("-side", "left", "-fill", "both", "-expand", true);
  scrollbar.pack("-side", "right", "-fill", "y");

  d.secondary_button(body, "licence_close_btn", "Tutup", "cross", &Palette::fg3, d.closer())
      .pack("-pady", tk::list(16, 0));

  // Bound on the toplevel, so it works wherever the focus is inside the dialog.
  d.window().bind("<Escape>", d.closer());

  d.centre();
}

}  // namespace kavro
