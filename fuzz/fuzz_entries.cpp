#include "fuzz_entries.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include <vips/vips8>

#include "controllers/kavro_compressor_controller.h"
#include "models/image_io.h"
#include "models/jpeg_load.h"
#include "models/kavro_errors.h"
#include "models/kavro_image.h"
#include "models/kavro_processor.h"

namespace fs = std::filesystem;

namespace kavro::fuzz {

namespace {

// Images larger than this are only loaded, not compressed: the compression of a big picture
// measures nothing the small ones do not, at a thousand times the cost.
constexpr long long kMaxCompressPixels = 256LL * 256LL;

// One scratch folder per process, removed at exit.
class Scratch {
 public:
  Scratch() {
    std::string tmpl = (fs::temp_directory_path() / "kavro-fuzz-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir_ = tmpl;
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string file(const std::string& name) const { return (dir_ / name).string(); }

 private:
  fs::path dir_;
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

std::string write_input(const std::uint8_t* data, std::size_t size, const std::string& name) {
  const std::string path = scratch().file(name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  if (!out) std::abort();
  return path;
}

// Failures the program reports to the user are the expected outcome of most inputs; anything
// else escaping (a logic error, a bad_alloc) is a finding and aborts.
template <class F>
void expect_refusal_or_success(F&& f) {
  try {
    f();
  } catch (const KavroError&) {
  } catch (const vips::VError&) {
    // The compression path passes libvips' own failures through unchanged.
  }
}

}  // namespace

void init() {
  static std::once_flag once;
  std::call_once(once, [] {
    // libvips' warnings go where the program sends them (ensure_vips): a load collects its own,
    // and none reaches standard error. A handler of ours here would replace that one for the rest
    // of the process, and the warning path would go unfuzzed.
    ensure_vips();
    vips_cache_set_max(0);
    vips_concurrency_set(1);
    (void)scratch();
  });
}

void jpeg_fast_path(const std::uint8_t* data, std::size_t size) {
  init();
  vips_error_clear();
  try {
    // The loader's own gate first: what it refuses never reaches the fast path.
    jpeg_check_complete_enough(data, size);
    vips::VImage header = vips::VImage::new_from_buffer(
        data, size, "",
        vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_ERROR));
    if (header.get_typeof("vips-loader") == 0 ||
        header.get_string("vips-loader") != std::string("jpegload_buffer"))
      return;
    if (static_cast<long long>(header.width()) * header.height() > 178956970LL) return;
    std::optional<vips::VImage> img = load_jpeg_upright(data, size, header);
    if (img) (void)img->avg();
  } catch (const std::exception&) {
  }
  vips_error_clear();
}

void whole_load(const std::uint8_t* data, std::size_t size) {
  init();
  static const KAVROProcessor processor;
  const std::string path = write_input(data, size, "input.jpg");
  expect_refusal_or_success([&] {
    ImagePtr img = processor.load_image(path);
    const ImageInfo info = processor.get_image_info(img);
    if (info.width <= 0 || info.height <= 0) std::abort();
  });
}

void load_and_compress(const std::uint8_t* data, std::size_t size) {
  init();
  const std::string path = write_input(data, size, "input.png");
  KAVROCompressorController controller;
  controller.compressor.set_search_workers(2);
  try {
    controller.load_image(path);
  } catch (const KavroError&) {
    return;
  }
  const ImagePtr img = controller.current_image();
  if (static_cast<long long>(img->width()) * img->height() > kMaxCompressPixels) return;
  // The choices come from the input's last byte, so the corpus explores them too.
  const std::uint8_t knob = size ? data[size - 1] : 0;
  const Chroma chroma = (knob & 1) ? Chroma::Full444 : Chroma::Subsampled420;
  controller.compressor.set_search_mode((knob & 4) ? KAVROProcessor::SearchMode::Sequential
                                                   : KAVROProcessor::SearchMode::Parallel);
  const int target_kb = (knob & 2) ? 1 + (knob >> 4) : 1;  // 1 KB: the downscale for most pictures
  expect_refusal_or_success([&] {
    controller.compress_image(target_kb, 85, std::nullopt, chroma, OutputFormat::Jpeg);
    (void)controller.get_comparison_info();
    (void)controller.get_compressed_preview(40, 30);
    controller.save_compressed(scratch().file("out.jpg"), 85);
  });
  expect_refusal_or_success([&] {
    controller.compress_image(std::nullopt, 1 + (knob % 100), 1 + (knob % 48), chroma, OutputFormat::Png);
    (void)controller.get_comparison_info();
    (void)controller.get_preview(40, 30);
    controller.save_compressed(scratch().file("out.png"), 85);
  });
  expect_refusal_or_success([&] {
    controller.compress_image(std::nullopt, 50, std::nullopt, chroma, OutputFormat::Jpeg);
    controller.save_compressed(scratch().file("out.bmp"), 50);
    controller.save_compressed(scratch().file("out.gif"), 50);
    controller.save_compressed(scratch().file("out.tiff"), 50);
    controller.save_compressed(scratch().file("out.webp"), 50);
  });
  expect_refusal_or_success([&] {
    const KAVROProcessor& p = controller.compressor;
    (void)p.resize_image(img, 7, 5, (knob & 2) != 0);
    p.save_image(img, scratch().file("plain.png"), 70);
    p.save_image(img, scratch().file("plain.jpg"), 70);
  });
}

}  // namespace kavro::fuzz
