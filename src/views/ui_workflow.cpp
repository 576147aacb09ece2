// Image intake, the compression run, saving and resetting.
//
// Compressions run on a worker thread over an immutable snapshot taken on the UI thread. Every
// kompres, successful load and reset advances `_generation`; a worker result or failure carrying
// an older generation is dropped without a trace, and a superseded worker stops its quality search
// early. The controller refuses to commit a result computed for an image that is no longer loaded.
#include <cctype>
#include <climits>
#include <filesystem>
#include <thread>

#include "models/choices.h"
#include "util/text_util.h"
#include "views/image_photo.h"
#include "views/kavro_icons.h"
#include "views/kavro_responsive_ui.h"

namespace fs = std::filesystem;

namespace kavro {

namespace {
// A whole number from ASCII digits only; a number too large for an int is saturated.
std::optional<int> parse_digits(const std::string& text) {
  if (text.empty()) return std::nullopt;
  long long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = std::min<long long>(v * 10 + (c - '0'), INT_MAX);
  }
  return static_cast<int>(v);
}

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
    interp.bind(widget.path(), "<<Drop>>",
                [this](tk::Call& call) { call.set_result(_on_drop(call.str(0), call.str(1))); }, {"%D", "%A"},
                false, widget.path());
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
      ext_ok = ext_ok || (low.size() >= ext.size() && low.compare(low.size() - ext.size(), ext.size(), ext) == 0);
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
    _live_generation->store(++_generation);
    _finish_progress();
    update_preview();
    const std::string readable = controller.compressor.get_file_size(file_path);
    info_cards.at("original").value_label.configure("-text", readable);
    info_cards.at("dimension").value_label.configure(
        "-text", std::to_string(info.width) + "\u00d7" + std::to_string(info.height));
    file_info_label.configure("-text", fs::path(file_path).filename().string());
    status_label.configure("-text", "Gambar dimuat");
    _set_status_dot(theme->at("success"));
    info_cards.at("compressed").value_label.configure("-text", "-");
    _update_savings_card();
    compressed_label.configure("-image", "", "-text", "Hasil kompresi akan tampil di sini");
    compressed_label_photo = {};
    preview_compressed.reset();
  } catch (const std::exception& e) {
    show_error(error_text(e));
  }
}

// Shows `preview` on `pane` unless it is the very object shown already; errors keep the pane as is.
void KAVROResponsiveUI::show_preview(const ImagePtr& preview, const tk::Widget& pane, tk::Photo& kept,
                                     ImagePtr& shown) {
  try {
    if (!preview || preview == shown) return;
    tk::Photo photo = make_photo(interp, *preview);
    pane.configure("-image", photo, "-text", "");
    kept = photo;
    shown = preview;
  } catch (const std::exception&) {
  }
}

void KAVROResponsiveUI::update_preview() {
  ImagePtr preview;
  try {
    preview = controller.get_preview(420, 195);
  } catch (const std::exception&) {
    return;
  }
  show_preview(preview, preview_label, preview_label_photo, preview_original);
}

void KAVROResponsiveUI::update_compressed_preview() {
  ImagePtr preview;
  try {
    preview = controller.get_compressed_preview(420, 195);
  } catch (const std::exception&) {
    return;
  }
  show_preview(preview, compressed_label, compressed_label_photo, preview_compressed);
}

// ---- Compression run -----------------------------------------------------------------------

void KAVROResponsiveUI::kompres() {
  std::optional<int> target;
  int quality = 85;
  std::optional<int> max_dim;
  bool busy = false;
  try {
    const std::string mode = mode_var->get();
    if (mode == "size") {
      const auto v = parse_digits(strip_space(target_entry.call("get").str()));
      if (!v) throw InvalidValueError("Target harus berupa angka (KB)");
      if (*v <= 0) throw InvalidValueError("Target harus > 0 KB");
      target = *v;
    } else if (mode == "quality") {
      quality = quality_var->get();
    } else if (mode == "dimension") {
      const auto v = parse_digits(strip_space(dim_entry.call("get").str()));
      if (!v) throw InvalidValueError("Dimensi harus berupa angka");
      if (*v <= 0) throw InvalidValueError("Dimensi harus > 0");
      max_dim = *v;
    }
    const OutputFormat output_format = output_format_named(output_format_var->get());
    const Chroma subsampling = chroma_from_value(AppConfig::subsampling_value(subsampling_var->get()));

    busy = true;
    _show_progress(true);
    progress.call("start");
    status_label.configure("-text", "Mengkompres...");
    _set_status_dot(theme->at("warning"));

    const std::uint64_t gen = ++_generation;
    _live_generation->store(gen);
    std::weak_ptr<int> alive = _alive;

    std::optional<CompressionJob> job;
    std::string refusal;
    try {
      job = controller.prepare_compression(target, quality, max_dim, subsampling, output_format);
    } catch (const KavroError& e) {
      refusal = e.what();
    }
    tk::Poster poster = interp.poster();
    if (!job) {
      poster.post([this, alive, gen, refusal] {
        if (!alive.lock() || gen != _generation) return;
        compression_failed(refusal);
      });
      return;
    }
    std::thread([this, alive, gen, poster, processor = controller.compressor, job = std::move(*job),
                 live = _live_generation]() mutable {
      try {
        CompressionOutcome outcome = KAVROCompressorController::run_compression(
            processor, std::move(job), [live, gen] { return live->load() != gen; });
        auto comparison = KAVROCompressorController::compare(processor, outcome);
        poster.post([this, alive, gen, outcome = std::move(outcome), comparison] {
          if (!alive.lock() || gen != _generation) return;
          compression_done(outcome, comparison);
        });
      } catch (const CancelledError&) {
        // Superseded: nothing to show.
      } catch (const std::exception& e) {
        poster.post([this, alive, gen, message = error_text(e)] {
          if (!alive.lock() || gen != _generation) return;
          compression_failed(message);
        });
      } catch (...) {
        poster.post([this, alive, gen] {
          if (!alive.lock() || gen != _generation) return;
          compression_failed("Gagal kompres");
        });
      }
    }).detach();
  } catch (const InvalidValueError& e) {
    if (busy) {
      _finish_progress();
      status_label.configure("-text", "Gagal kompres");
      _set_status_dot(theme->at("danger"));
    }
    show_error(e.what());
  } catch (const std::exception& e) {
    _finish_progress();
    if (busy) {
      status_label.configure("-text", "Gagal kompres");
      _set_status_dot(theme->at("danger"));
    }
    show_error(error_text(e));
  }
}

void KAVROResponsiveUI::compression_done(const CompressionOutcome& outcome,
                                         const std::optional<ComparisonInfo>& comparison) {
  if (!controller.commit_compression(outcome)) return;  // the image changed meanwhile
  update_compressed_preview();
  if (comparison) info_cards.at("compressed").value_label.configure("-text", comparison->compressed_size_readable);
  _update_savings_card(comparison);
  _finish_progress();
  status_label.configure("-text", std::string("Selesai \u2022 ") + (comparison ? comparison->change_label : "0.0%"));
  _set_status_dot(theme->at("success"));
}

void KAVROResponsiveUI::compression_failed(const std::string& message) {
  _finish_progress();
  status_label.configure("-text", "Gagal kompres");
  _set_status_dot(theme->at("danger"));
  show_error(message);
}

// ---- Saving and resetting ------------------------------------------------------------------

void KAVROResponsiveUI::simpan() {
  const std::string ext = _current_ext();
  const std::string label = ascii_upper(output_format_var->get());
  const tk::List second = label == "JPEG" ? tk::list("PNG", "*.png") : tk::list("JPEG", "*.jpg *.jpeg");
  const std::string path =
      interp
          .call("tk_getSaveFile", "-title", "Simpan Hasil", "-defaultextension", "." + ext, "-initialfile",
                get_filename() + "." + ext, "-filetypes",
                tk::list(tk::list(label, "*." + ext), second, tk::list("Semua File", "*.*")))
          .str();
  if (path.empty()) return;
  try {
    const int quality = quality_var->get();
    const SaveResult result = controller.save_compressed(path, quality);
    interp.call("tk_messageBox", "-title", "Tersimpan", "-icon", "info", "-type", "ok", "-message",
                "File berhasil disimpan!\n\nLokasi: " + path + "\nUkuran: " + result.size_readable);
  } catch (const std::exception& e) {
    show_error(error_text(e));
  }
}

void KAVROResponsiveUI::reset() {
  // Whatever is still running belongs to the image being forgotten.
  _live_generation->store(++_generation);
  controller.reset();
  preview_label.configure("-image", "", "-text", "Klik atau tarik & lepas gambar di sini");
  preview_label_photo = {};
  preview_original.reset();
  compressed_label.configure("-image", "", "-text", "Hasil kompresi akan tampil di sini");
  compressed_label_photo = {};
  preview_compressed.reset();
  for (const char* key : {"original", "compressed", "savings", "dimension"})
    info_cards.at(key).value_label.configure("-text", "-");
  _update_savings_card();
  file_info_label.configure("-text", "Belum ada file");
  status_label.configure("-text", "Di-reset");
  _set_status_dot(theme->at("fg3"));
  _finish_progress();
}

}  // namespace kavro
