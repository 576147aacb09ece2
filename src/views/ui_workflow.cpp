// Image intake, the compression run, saving and resetting.
//
// Compressions run on the window's runner, in one lane, over an immutable snapshot taken on the
// UI thread. Starting a compression, a successful load and a reset each supersede the lane: a
// result or failure of an older job is dropped without a trace, and a superseded worker stops its
// quality search early. The controller refuses to commit a result computed for an image that is
// no longer loaded.
#include <filesystem>

#include "models/choices.h"
#include "models/kavro_errors.h"
#include "util/text_util.h"
#include "views/image_photo.h"
#include "views/kavro_icons.h"

#include "views/kavro_responsive_ui.h"

namespace fs = std::filesystem;

namespace kavro {

namespace {

// The box the preview panes show their thumbnails in.
constexpr Size2 kPreviewBox{420, 195};

// The status of a compression that failed, and the message of a failure without one.
constexpr const char* kCompressionFailed = "Gagal kompres";

std::string strip_chars(const std::string& s, const char* chars) {
  const std::size_t b = s.find_first_not_of(chars);
  if (b == std::string::npos) return "";
  const std::size_t e = s.find_last_not_of(chars);
  return s.substr(b, e - b + 1);
}

}  // namespace

void KAVROResponsiveUI::show_error(const std::string& message) {
  interp.call("tk_messageBox", "-title", "Error", "-message", message, "-icon", "error", "-type", "ok");
}

// ---- Image intake --------------------------------------------------------------------------

void KAVROResponsiveUI::_register_drop(const tk::Widget& widget) {
  if (!_HAS_DND) return;
  try {
    interp.call("tkdnd::drop_target", "register", widget, "DND_Files");
    interp.bind(
        widget.path(), "<<Drop>>",
        [this](tk::Call& call) { call.set_result(_on_drop(call.str(0), call.str(1))); }, {"%D", "%A"}, false,
        widget.path());
  } catch (const std::exception&) {
    // The widget simply takes no drops.
  }
}

std::string KAVROResponsiveUI::_on_drop(const std::string& data, const std::string& action) {
  std::vector<std::string> candidates;
  try {
    candidates = tk::Obj::string(data).to_strings();
  } catch (const std::exception&) {
    candidates = {data};
  }
  for (const std::string& raw : candidates) {
    const std::string path = strip_chars(strip_chars(raw, "{}"), " \t\r\n\v\f");
    const std::string low = ascii_lower(path);
    bool ext_ok = false;
    for (const auto& ext : IMAGE_EXTS)
      ext_ok =
          ext_ok || (low.size() >= ext.size() && low.compare(low.size() - ext.size(), ext.size(), ext) == 0);
    if (!ext_ok) continue;
    std::error_code ec;
    if (!fs::is_regular_file(fs::path(path), ec)) continue;
    load_image_path(path);
    break;
  }
  return action;
}

void KAVROResponsiveUI::pilih_gambar() {
  const std::string path =
      interp
          .call("tk_getOpenFile", "-title", "Pilih Gambar", "-filetypes",
                tk::list(tk::list("Semua Gambar", "*.jpg *.jpeg *.png *.bmp *.gif *.tiff *.webp"),
                         tk::list("JPEG", "*.jpg *.jpeg"), tk::list("PNG", "*.png")))
          .str();
  if (!path.empty()) load_image_path(path);
}

void KAVROResponsiveUI::load_image_path(const std::string& file_path) {
  try {
    const ImageInfo info = controller.load_image(file_path);
    // The image changed: a compression still running belongs to the previous one.
    runner_.supersede(compression_lane_);
    status_->_finish_progress();
    update_preview();
    info_->set_value(InfoKey::Original, controller.compressor.get_file_size(file_path));
    info_->set_value(InfoKey::Dimension, std::to_string(info.width) + "\u00d7" + std::to_string(info.height));
    status_->set_file_info(fs::path(file_path).filename().string());
    status_->set_status("Gambar dimuat");
    status_->_set_status_dot(theme_.palette().success);
    info_->set_value(InfoKey::Compressed, "-");
    info_->_update_savings_card();
    preview_->clear_compressed();
  } catch (const std::exception& e) {
    show_error(error_text(e));
  }
}

void KAVROResponsiveUI::update_preview() {
  ImagePtr preview;
  try {
    preview = controller.get_preview(kPreviewBox.first, kPreviewBox.second);
  } catch (const std::exception&) {
    return;
  }
  preview_->show_original(preview);
}

void KAVROResponsiveUI::update_compressed_preview() {
  ImagePtr preview;
  try {
    preview = controller.get_compressed_preview(kPreviewBox.first, kPreviewBox.second);
  } catch (const std::exception&) {
    return;
  }
  preview_->show_compressed(preview);
}

// ---- Compression run -----------------------------------------------------------------------

void KAVROResponsiveUI::kompres() {
  std::optional<CompressionParams> request;
  try {
    request = settings_->compression_request();
  } catch (const InvalidValueError& e) {
    // A value the user has to correct: nothing has started.
    show_error(e.what());
    return;
  } catch (const std::exception& e) {
    status_->_finish_progress();
    show_error(error_text(e));
    return;
  }
  try {
    status_->start_progress();
    status_->set_status("Mengkompres...");
    status_->_set_status_dot(theme_.palette().warning);
    start_compression(*request);
  } catch (const std::exception& e) {
    compression_failed(error_text(e));
  }
}

void KAVROResponsiveUI::start_compression(const CompressionParams& params) {
  std::optional<CompressionJob> job;
  std::string refusal;
  try {
    job = controller.prepare_compression(params);
  } catch (const KavroError& e) {
    refusal = e.what();
  }
  if (!job) {
    // Reported like a failed run, once the event loop gets to it.
    runner_.start(compression_lane_, [this, refusal](tk::Runner::Job& run) {
      run.post([this, refusal] { compression_failed(refusal); });
    });
    return;
  }
  runner_.start(compression_lane_, [this, processor = controller.compressor,
                                    prepared = std::move(*job)](tk::Runner::Job& run) mutable {
    try {
      CompressionOutcome outcome =
          KAVROCompressorController::run_compression(processor, std::move(prepared), run.stop_hook());
      if (run.stop_requested()) return;
      // The one output encoding (comparison and save) and the compressed pane's preview, side by side.
      KAVROCompressorController::finish_result(processor, outcome, kPreviewBox, run.stop_hook());
      auto comparison = KAVROCompressorController::compare(processor, outcome);
      run.post([this, outcome = std::move(outcome), comparison] { compression_done(outcome, comparison); });
    } catch (const CancelledError&) {
      // Superseded: nothing to show.
    } catch (const std::exception& e) {
      run.post([this, message = error_text(e)] { compression_failed(message); });
    } catch (...) {
      run.post([this] { compression_failed(kCompressionFailed); });
    }
  });
}

void KAVROResponsiveUI::compression_done(const CompressionOutcome& outcome,
                                         const std::optional<ComparisonInfo>& comparison) {
  if (!controller.commit_compression(outcome)) return;  // the image changed meanwhile
  update_compressed_preview();
  if (comparison) info_->set_value(InfoKey::Compressed, comparison->compressed_size_readable);
  info_->_update_savings_card(comparison);
  status_->_finish_progress();
  status_->set_status(std::string("Selesai \u2022 ") + (comparison ? comparison->change_label : "0.0%"));
  status_->_set_status_dot(theme_.palette().success);
}

void KAVROResponsiveUI::compression_failed(const std::string& message) {
  status_->_finish_progress();
  status_->set_status(kCompressionFailed);
  status_->_set_status_dot(theme_.palette().danger);
  show_error(message);
}

// ---- Saving and resetting ------------------------------------------------------------------

void KAVROResponsiveUI::simpan() {
  const std::string ext = settings_->_current_ext();
  const std::string label(output_format_text(settings_->output_format()));
  const tk::List second = label == "JPEG" ? tk::list("PNG", "*.png") : tk::list("JPEG", "*.jpg *.jpeg");
  const std::string path =
      interp
          .call("tk_getSaveFile", "-title", "Simpan Hasil", "-defaultextension", "." + ext, "-initialfile",
                settings_->get_filename() + "." + ext, "-filetypes",
                tk::list(tk::list(label, "*." + ext), second, tk::list("Semua File", "*.*")))
          .str();
  if (path.empty()) return;
  try {
    const SaveResult result = controller.save_compressed(path, settings_->quality());
    interp.call("tk_messageBox", "-title", "Tersimpan", "-icon", "info", "-type", "ok", "-message",
                "File berhasil disimpan!\n\nLokasi: " + path + "\nUkuran: " + result.size_readable);
  } catch (const std::exception& e) {
    show_error(error_text(e));
  }
}

void KAVROResponsiveUI::reset() {
  // Whatever is still running belongs to the image being forgotten.
  runner_.supersede(compression_lane_);
  controller.reset();
  preview_->clear_original();
  preview_->clear_compressed();
  for (InfoKey key : {InfoKey::Original, InfoKey::Compressed, InfoKey::Savings, InfoKey::Dimension})
    info_->set_value(key, "-");
  info_->_update_savings_card();
  status_->set_file_info("Belum ada file");
  status_->set_status("Di-reset");
  status_->_set_status_dot(theme_.palette().fg3);
  status_->_finish_progress();
}

}  // namespace kavro
