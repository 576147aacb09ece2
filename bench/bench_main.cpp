// Speed and memory of the compression core on generated photo-like images of 12 and 24 megapixels.
//
// Every figure is a ratio of two things measured in the same run, interleaved, each the median of
// several repetitions, because the machine is shared and absolute times mean little:
//   - the sequential reference search vs the parallel search (optimize_to_target_size), and the
//     parallel search vs one quality-85 encode of the same image;
//   - compress_image with a target vs one quality-85 encode of the same image;
//   - load_image of a JPEG vs a plain libjpeg-turbo decode (tjDecompress2) of the same bytes,
//     for a plain file and for a camera-like one (EXIF orientation 6 and an sRGB ICC profile);
//   - the peak resident memory of a target compression of the 24-megapixel image, measured in a
//     fresh process, vs the size of the decoded image;
//   - "Kompres" to result ready (compression, the result's encoding beside its preview, the
//     comparison, as the window's worker runs them) in target mode (10 %) and in auto mode, and
//     "Simpan" of that result, each vs one quality-85 encode of the same image; for the generated
//     pictures and for a camera-style file (progressive 4:2:2 at Q100 with EXIF);
//   - PNG output of a 1920x1200 RGBA picture: compression, comparison and save vs one PNG encode;
//   - PNG output of a 17.9 MP photograph (JPEG-decoded) and a 1920x1080 screenshot: bytes and time
//     vs libpng's own single-threaded encode with adaptive filters at level 9, time vs the
//     unfiltered level-9 encode PNG output used to be, and the peak memory of one encode in a
//     fresh process beyond the loaded picture vs the raw picture.
// Targets are 5 %, 10 % and 30 % of the loaded file's size, with both chroma subsamplings.
//
//   kavro_bench [--reps N] [--only load|search|compress|rss|kompres|png]   the table (default 3)
//   kavro_bench --rss FILE T S    (internal) peak RSS of one compression, printed in bytes
//   kavro_bench --png-rss FILE    (internal) peak RSS of one PNG encode, before it, raw bytes
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "controllers/kavro_compressor_controller.h"
#include "models/jpeg_measure.h"
#include "models/kavro_processor.h"
#include "models/png_encode.h"

extern char** environ;

using namespace kavro;
using vips::VImage;
using Clock = std::chrono::steady_clock;

namespace {

// `seed` 0 draws fresh noise each time.
VImage photo_like(int width, int height, int seed = 0) {
  VImage xy = VImage::xyz(width, height);
  VImage x = xy[0];
  VImage y = xy[1];
  VImage r = x * (255.0 / (width - 1));
  VImage g = y * (255.0 / (height - 1));
  VImage b = ((x * 0.013).sin() + (y * 0.021).cos()) * 50 + 128;
  vips::VOption* noise_options = VImage::option()->set("sigma", 12.0);
  if (seed != 0) noise_options->set("seed", seed);
  VImage noise = VImage::gaussnoise(width, height, noise_options);
  return (VImage::bandjoin({r, g, b}) + noise)
      .cast(VIPS_FORMAT_UCHAR)
      .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
      .copy_memory();
}

// A natural-looking photograph as a camera leaves it, deterministic: a sky-to-ground gradient with
// texture at six scales (each octave its own seeded noise, enlarged), saved as a Q92 JPEG and
// decoded again, so it carries a real photo's JPEG grain.
VImage natural_photo(int width, int height, const std::string& jpeg_path) {
  VImage xy = VImage::xyz(width, height);
  VImage x = xy[0] / (width - 1.0);
  VImage y = xy[1] / (height - 1.0);
  VImage luma = VImage::black(width, height) + 0.0;
  VImage tint = VImage::black(width, height) + 0.0;
  double amp = 22.0;
  for (int octave = 6, seed = 11; octave >= 0; --octave, amp *= 0.62, seed += 2) {
    const int scale = 1 << octave;
    const auto layer = [&](int s) {
      VImage n = VImage::gaussnoise(width / scale + 2, height / scale + 2,
                                    VImage::option()->set("sigma", 1.0)->set("mean", 0.0)->set("seed", s));
      if (scale > 1) n = n.resize(scale, VImage::option()->set("kernel", VIPS_KERNEL_LINEAR));
      return n.extract_area(0, 0, width, height);
    };
    // The finest octave is a camera's grain, stronger than the texture's own fall-off.
    const double a = octave == 0 ? 7.0 : amp;
    luma = luma + layer(seed) * a;
    tint = tint + layer(seed + 1) * (a * 0.4);
  }
  VImage sky = (1.0 - y) * VImage::bandjoin({x * 40 + 90, x * 20 + 140, VImage::black(width, height) + 215});
  VImage ground = y * VImage::bandjoin({x * 30 + 70, y * 40 + 80, x * 10 + 40});
  VImage rgb = sky + ground + VImage::bandjoin({luma + tint, luma, luma - tint});
  rgb.cast(VIPS_FORMAT_UCHAR)
      .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
      .jpegsave(jpeg_path.c_str(), VImage::option()->set("Q", 92));
  return VImage::new_from_file(jpeg_path.c_str()).copy_memory();
}

// A screenshot of a desktop program: flat panels and bars, buttons, a photo thumbnail and lines of
// anti-aliased text of several sizes and colours.
VImage screenshot_like(int width, int height) {
  VImage shot =
      (VImage::black(width, height, VImage::option()->set("bands", 3)) + std::vector<double>{243, 244, 246})
          .cast(VIPS_FORMAT_UCHAR)
          .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
          .copy_memory();
  auto rect = [&](std::vector<double> ink, int l, int t, int w, int h) {
    shot.draw_rect(ink, l, t, w, h, VImage::option()->set("fill", true));
  };
  auto text = [&](const std::string& words, const char* font, std::vector<double> ink, int l, int t, int w) {
    VImage mask =
        VImage::text(words.c_str(), VImage::option()->set("font", font)->set("width", w)->set("dpi", 96));
    const int mw = std::min(mask.width(), width - l), mh = std::min(mask.height(), height - t);
    if (mw <= 0 || mh <= 0) return;
    mask = mask.extract_area(0, 0, mw, mh);
    VImage area = shot.extract_area(l, t, mw, mh);
    VImage inked = mask.ifthenelse(ink, area, VImage::option()->set("blend", true)).cast(VIPS_FORMAT_UCHAR);
    shot.draw_image(inked, l, t);
  };
  rect({32, 36, 48}, 0, 0, width, 44);                        // title bar
  rect({226, 229, 235}, 0, 44, 300, height - 44);             // side panel
  rect({255, 255, 255}, 320, 64, width - 340, height - 150);  // document
  rect({37, 99, 235}, 20, height - 80, 260, 48);              // the main button
  text("KAVRO Pro \u2014 Kompres gambar", "DejaVu Sans Bold 12", {236, 238, 242}, 16, 12, 600);
  text("Kompres", "DejaVu Sans Bold 14", {255, 255, 255}, 100, height - 68, 200);
  const char* labels[] = {"Buka gambar", "Format keluaran", "Kualitas",   "Target ukuran", "Dimensi maksimum",
                          "Subsampling", "Simpan hasil",    "Bandingkan", "Pengaturan",    "Tentang"};
  for (int i = 0; i < 10; ++i) {
    rect({i % 3 == 0 ? 210.0 : 236.0, 220, 230}, 16, 70 + i * 56, 268, 44);
    text(labels[i], "DejaVu Sans 11", {40, 44, 52}, 28, 82 + i * 56, 250);
  }
  std::string body;
  const char* words[] = {"gambar", "kompresi", "ukuran", "kualitas",  "berkas", "piksel",  "warna", "hasil",
                         "format", "cepat",    "simpan", "pratinjau", "target", "dimensi", "JPEG",  "PNG"};
  for (int i = 0; i < 420; ++i)
    body += std::string(words[(i * 7 + i / 5) % 16]) + (i % 13 == 12 ? ".\n" : " ");
  text(body, "DejaVu Sans 10", {30, 30, 30}, 340, 84, width - 760);
  text(body.substr(0, 900), "DejaVu Sans Mono 9", {20, 90, 40}, width - 400, 84, 360);
  // A photo thumbnail in the document.
  VImage thumb = photo_like(360, 240, 5);
  shot.draw_image(thumb, width - 400, height - 420);
  rect({200, 204, 210}, 0, height - 24, width, 24);  // status bar
  text("Selesai \u2022 -42.0%   1920\u00d71080   RGB", "DejaVu Sans 9", {60, 60, 70}, 8, height - 20, 800);
  return shot.copy_memory();
}

void png_write_bytes(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
void png_flush_nothing(png_structp) {}

// libpng's own single-threaded PNG of 8-bit RGB pixels with its adaptive row filters
// (PNG_ALL_FILTERS) at zlib level 9, its other settings left as they are.
std::vector<unsigned char> libpng_adaptive(const VImage& rgb) {
  std::vector<unsigned char> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("libpng failed");
  }
  png_set_write_fn(png, &out, png_write_bytes, png_flush_nothing);
  png_set_IHDR(png, info, static_cast<png_uint_32>(rgb.width()), static_cast<png_uint_32>(rgb.height()), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_set_compression_level(png, 9);
  png_write_info(png, info);
  const auto* data = static_cast<const unsigned char*>(rgb.get_image()->data);
  const std::size_t line = static_cast<std::size_t>(rgb.width()) * 3;
  for (int y = 0; y < rgb.height(); ++y)
    png_write_row(png, const_cast<png_bytep>(data + line * static_cast<std::size_t>(y)));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// What PNG output was before the row filters: libvips' writer at level 9 without filters.
std::vector<unsigned char> unfiltered_png(const VImage& pixels) {
  VipsBlob* blob = pixels.pngsave_buffer(VImage::option()->set("compression", 9)->set("strip", true));
  std::size_t len = 0;
  const auto* d = static_cast<const unsigned char*>(vips_blob_get(blob, &len));
  std::vector<unsigned char> out(d, d + len);
  vips_area_unref(VIPS_AREA(blob));
  return out;
}

std::vector<unsigned char> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

double seconds(const std::function<void()>& f) {
  const auto t0 = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs a and b alternately `reps` times (after one warm-up each); returns the two medians.
std::pair<double, double> paired(int reps, const std::function<void()>& a, const std::function<void()>& b) {
  a();
  b();
  std::vector<double> ta, tb;
  for (int i = 0; i < reps; ++i) {
    ta.push_back(seconds(a));
    tb.push_back(seconds(b));
  }
  return {median(ta), median(tb)};
}

void plain_decode(const std::vector<unsigned char>& jpeg) {
  tjhandle h = tjInitDecompress();
  int w = 0, ht = 0, sub = 0, cs = 0;
  if (tjDecompressHeader3(h, jpeg.data(), jpeg.size(), &w, &ht, &sub, &cs) != 0)
    throw std::runtime_error(tjGetErrorStr2(h));
  // Allocated, not cleared: the decode writes every byte, as the loader's own buffer.
  std::unique_ptr<unsigned char[]> out(new unsigned char[static_cast<std::size_t>(w) * ht * 3]);
  if (tjDecompress2(h, jpeg.data(), jpeg.size(), out.get(), w, 0, ht, TJPF_RGB, 0) != 0)
    throw std::runtime_error(tjGetErrorStr2(h));
  tjDestroy(h);
}

long status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
  return -1;
}

// The child side of the memory figure: load, forget the peak so far, compress, report the peak.
int rss_child(const std::string& file, int target, int subsampling) {
  KAVROProcessor p;
  ImagePtr image = p.load_image(file);
  const long before = status_kb("VmRSS:");
  std::ofstream("/proc/self/clear_refs") << "5";  // resets VmHWM to the current RSS
  CompressOutput out = p.compress_image(image, target, 85, std::nullopt, chroma_from_value(subsampling));
  std::printf("%ld %ld %ld\n", status_kb("VmHWM:") * 1024, before * 1024,
              static_cast<long>(out.info.optimal_quality));
  return 0;
}

// The child side of the PNG memory figure: load, forget the peak so far, one PNG encode, report the
// peak, the resident bytes before it and the raw picture's bytes.
int png_rss_child(const std::string& file) {
  KAVROProcessor p;
  ImagePtr image = p.load_image(file);
  const long before = status_kb("VmRSS:");
  std::ofstream("/proc/self/clear_refs") << "5";
  const Bytes png = encode_png(*image);
  const long raw = static_cast<long>(image->width()) * image->height() * image->pixels.bands();
  std::printf("%ld %ld %ld %zu\n", status_kb("VmHWM:") * 1024, before * 1024, raw, png.size());
  return 0;
}

// Peak and starting resident bytes of one compression in a fresh process.
std::vector<long> child_figures(const char* self, const std::vector<std::string>& args) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> argv{const_cast<char*>(self)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, self, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return {};
  }
  char buf[128] = {0};
  const ssize_t n = read(fds[0], buf, sizeof buf - 1);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  std::vector<long> figures;
  if (n <= 0) return figures;
  char* at = buf;
  for (char* end = nullptr;; at = end) {
    const long v = std::strtol(at, &end, 10);
    if (end == at) break;
    figures.push_back(v);
  }
  return figures;
}

std::pair<long, long> peak_rss_of(const char* self, const std::string& file, int target, int subsampling) {
  const std::vector<long> f =
      child_figures(self, {"--rss", file, std::to_string(target), std::to_string(subsampling)});
  if (f.size() < 2) return {-1, -1};
  return {f[0], f[1]};
}

// A camera or wallpaper file as they often come: progressive, 4:2:2, quality 100, with an EXIF block.
void write_camera_style(const VImage& rgb, const std::string& path) {
  tjhandle h = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long len = 0;
  const VipsImage* im = rgb.get_image();
  if (tjCompress2(h, reinterpret_cast<const unsigned char*>(im->data), rgb.width(), 0, rgb.height(), TJPF_RGB,
                  &jpeg, &len, TJSAMP_422, 100, TJFLAG_PROGRESSIVE) != 0)
    throw std::runtime_error(tjGetErrorStr2(h));
  // APP1 "Exif": a little-endian TIFF header and one IFD with Orientation = 1 and Software.
  const std::string software = "KAVRO bench camera";
  std::string tiff("II\x2a\x00\x08\x00\x00\x00", 8);
  auto u16 = [&](unsigned v) { tiff += static_cast<char>(v & 0xff), tiff += static_cast<char>(v >> 8); };
  auto u32 = [&](unsigned v) {
    for (int i = 0; i < 4; ++i) tiff += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  u16(2);
  u16(0x0112), u16(3), u32(1), u16(1), u16(0);
  u16(0x0131), u16(2), u32(static_cast<unsigned>(software.size() + 1)), u32(8 + 2 + 2 * 12 + 4);
  u32(0);
  tiff += software;
  tiff += '\0';
  const std::string payload = std::string("Exif\0\0", 6) + tiff;
  const std::size_t seg = payload.size() + 2;
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(jpeg), 2);  // SOI
  const char marker[4] = {'\xff', '\xe1', static_cast<char>(seg >> 8), static_cast<char>(seg & 0xff)};
  out.write(marker, 4);
  out.write(payload.data(), static_cast<std::streamsize>(payload.size()));
  out.write(reinterpret_cast<const char*>(jpeg) + 2, static_cast<std::streamsize>(len - 2));
  tjFree(jpeg);
  tjDestroy(h);
}

// "Kompres" as the window's worker runs it, to the result ready to show.
CompressionOutcome kompres(const KAVROCompressorController& c, std::optional<int> target, Chroma chroma,
                           OutputFormat format) {
  const CompressionParams params{.target_size_kb = target,
                                 .quality = 85,
                                 .max_dimension = std::nullopt,
                                 .subsampling = chroma,
                                 .output_format = format};
  CompressionOutcome outcome =
      KAVROCompressorController::run_compression(c.compressor, c.prepare_compression(params));
  KAVROCompressorController::finish_result(c.compressor, outcome, Size2{420, 195});
  if (!KAVROCompressorController::compare(c.compressor, outcome)) throw std::runtime_error("no comparison");
  return outcome;
}

void add(const std::string& measure, const std::string& config, double value, double goal,
         const std::string& note = "");

std::string ms_note(double a, double b) {
  char note[96];
  std::snprintf(note, sizeof note, "%.0f vs %.0f ms", a * 1000, b * 1000);
  return note;
}

// "Kompres" in target mode (10 % of the file) and in auto mode, and "Simpan" of the target result,
// each against one Q85 encode of the loaded image.
void bench_kompres(const std::string& file, const std::string& name, const std::string& out_dir, int reps) {
  KAVROCompressorController c;
  c.load_image(file);
  const ImagePtr image = c.current_image();
  const int target = static_cast<int>(std::filesystem::file_size(file) / 1024 / 10);
  auto q85 = [&] { c.compressor.encode_image_bytes(image, OutputFormat::Jpeg, 85, Chroma::Subsampled420); };
  const auto [kt, et] = paired(
      reps, [&] { kompres(c, target, Chroma::Subsampled420, OutputFormat::Jpeg); }, q85);
  add("Kompres to result, target 10 % / Q85", name, kt / et, 2.0, ms_note(kt, et));
  const auto [ka, ea] = paired(
      reps, [&] { kompres(c, std::nullopt, Chroma::Subsampled420, OutputFormat::Jpeg); }, q85);
  add("Kompres to result, auto / Q85", name, ka / ea, 1.15, ms_note(ka, ea));
  if (!c.commit_compression(kompres(c, target, Chroma::Subsampled420, OutputFormat::Jpeg)))
    throw std::runtime_error("stale outcome");
  const std::string out = out_dir + "/saved.jpg";
  const auto [sv, es] = paired(
      reps, [&] { c.save_compressed(out); }, q85);
  add("Simpan of a JPEG result / Q85", name, sv / es, 0.05, ms_note(sv, es));
}

// PNG output against libpng's own single-threaded adaptive encode and against the unfiltered
// encode PNG output used to be, for a photograph and a screenshot.
void bench_png_pictures(const char* self, const std::string& dir, int reps) {
  struct Picture {
    std::string name;
    std::string file;
    VImage pixels;
  };
  std::vector<Picture> pictures;
  {
    const std::string jpeg = dir + "/natural.jpg";
    pictures.push_back({"17.9 MP photo (5184x3456)", jpeg, natural_photo(5184, 3456, jpeg)});
    const std::string shot = dir + "/screenshot.png";
    VImage s = screenshot_like(1920, 1080);
    s.pngsave(shot.c_str());
    pictures.push_back({"1920x1080 screenshot", shot, s});
  }
  for (const Picture& pic : pictures) {
    std::printf("PNG output, %s\n", pic.name.c_str());
    const ImagePtr image = derived_image(pic.pixels);
    Bytes ours, reference, before;
    const auto [t_ours, t_ref] = paired(
        reps, [&] { ours = encode_png(*image); }, [&] { reference = libpng_adaptive(pic.pixels); });
    const auto [t_ours2, t_before] = paired(
        reps, [&] { ours = encode_png(*image); }, [&] { before = unfiltered_png(pic.pixels); });
    char note[160];
    const double bytes_ratio = static_cast<double>(ours.size()) / static_cast<double>(reference.size());
    std::snprintf(note, sizeof note, "%.4f: %zu vs %zu bytes (unfiltered %zu)", bytes_ratio, ours.size(),
                  reference.size(), before.size());
    add("PNG bytes / libpng adaptive L9", pic.name, bytes_ratio, 1.002, note);
    add("PNG time / libpng adaptive L9", pic.name, t_ours / t_ref, 0.3, ms_note(t_ours, t_ref));
    add("PNG time / unfiltered L9 (before)", pic.name, t_ours2 / t_before, 1.0, ms_note(t_ours2, t_before));
    const std::vector<long> f = child_figures(self, {"--png-rss", pic.file});
    if (f.size() >= 3) {
      std::snprintf(note, sizeof note, "%.1f MB beyond the picture, raw %.1f MB",
                    static_cast<double>(f[0] - f[1]) / 1048576.0, static_cast<double>(f[2]) / 1048576.0);
      add("PNG peak memory beyond / raw", pic.name,
          static_cast<double>(f[0] - f[1]) / static_cast<double>(f[2]), 1.5, note);
    }
    std::printf("\n");
  }
}

struct Row {
  std::string measure;
  std::string config;
  double value;
  double goal;
  std::string note;
};

std::vector<Row> g_rows;

void add(const std::string& measure, const std::string& config, double value, double goal,
         const std::string& note) {
  g_rows.push_back({measure, config, value, goal, note});
  std::printf("  %-34s %-28s %7.2f  (goal <= %g) %s\n", measure.c_str(), config.c_str(), value, goal,
              note.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  ensure_vips();
  if (argc == 5 && std::string(argv[1]) == "--rss")
    return rss_child(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  if (argc == 3 && std::string(argv[1]) == "--png-rss") return png_rss_child(argv[2]);
  int reps = 3;
  std::string only;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--reps") reps = std::max(1, std::atoi(argv[i + 1]));
    if (std::string(argv[i]) == "--only") only = argv[i + 1];
  }
  auto wanted = [&](const char* part) { return only.empty() || only == part; };

  char tmpl[] = "/tmp/kavro-bench-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  std::printf("KAVRO bench: %u hardware threads, %d repetitions, medians\n\n",
              std::thread::hardware_concurrency(), reps);

  VipsBlob* srgb = nullptr;
  if (vips_profile_load("srgb", &srgb, nullptr) != 0) throw std::runtime_error("no sRGB profile");

  struct Size {
    const char* name;
    int w, h;
  };
  for (const Size& size : {Size{"12 MP", 4000, 3000}, Size{"24 MP", 6000, 4000}}) {
    std::printf("%s (%dx%d)\n", size.name, size.w, size.h);
    const VImage pixels = photo_like(size.w, size.h);
    const std::string plain = dir + "/plain.jpg";
    const std::string camera = dir + "/camera.jpg";
    pixels.jpegsave(plain.c_str(), VImage::option()->set("Q", 92));
    {
      // As a phone writes it: the sensor's landscape pixels, a "rotate 90" tag, an sRGB profile.
      VImage tagged = pixels.copy();
      tagged.set(VIPS_META_ORIENTATION, 6);
      std::size_t len = 0;
      const void* icc = vips_blob_get(srgb, &len);
      tagged.set(VIPS_META_ICC_NAME, nullptr, const_cast<void*>(icc), len);
      tagged.jpegsave(camera.c_str(), VImage::option()->set("Q", 92));
    }

    KAVROProcessor parallel;
    KAVROProcessor sequential;
    sequential.set_search_mode(KAVROProcessor::SearchMode::Sequential);

    for (const std::string& file : {plain, camera}) {
      if (!wanted("load")) break;
      const std::vector<unsigned char> bytes = read_bytes(file);
      const auto [load, decode] = paired(
          reps, [&] { parallel.load_image(file); }, [&] { plain_decode(bytes); });
      char note[96];
      std::snprintf(note, sizeof note, "%.0f vs %.0f ms", load * 1000, decode * 1000);
      add("load / libjpeg-turbo decode",
          std::string(size.name) + (file == plain ? " plain JPEG" : " orientation+ICC"), load / decode, 1.2,
          note);
    }

    if (wanted("kompres")) bench_kompres(plain, std::string(size.name) + " 4:2:0", dir, reps);

    ImagePtr image = parallel.load_image(plain);
    const std::int64_t file_kb = static_cast<std::int64_t>(std::filesystem::file_size(plain)) / 1024;
    for (Chroma subsampling : kChromas) {
      const char* ss = subsampling == Chroma::Subsampled420 ? "4:2:0" : "4:4:4";
      for (int pct : {5, 10, 30}) {
        const int target = static_cast<int>(file_kb * pct / 100);
        const std::string config = std::string(size.name) + " " + ss + " target " + std::to_string(pct) + "%";
        TargetSearchResult a, b;
        if (wanted("search")) {
          const auto [par, seq] = paired(
              reps, [&] { a = parallel.optimize_to_target_size(image, target, 85, subsampling); },
              [&] { b = sequential.optimize_to_target_size(image, target, 85, subsampling); });
          if (a.quality != b.quality || a.size_kb != b.size_kb)
            std::printf("  MISMATCH: parallel and sequential differ\n");
          char note[96];
          std::snprintf(note, sizeof note, "q%d, %.0f vs %.0f ms", a.quality, par * 1000, seq * 1000);
          add("parallel / sequential search", config, par / seq, 0.4, note);
          const auto [found, q85] = paired(
              reps, [&] { a = parallel.optimize_to_target_size(image, target, 85, subsampling); },
              [&] { parallel.encode_image_bytes(image, OutputFormat::Jpeg, 85, subsampling); });
          add("target search / one Q85 encode", config, found / q85, 1.5, ms_note(found, q85));
        }
        if (wanted("compress")) {
          const auto [comp, q85] = paired(
              reps, [&] { parallel.compress_image(image, target, 85, std::nullopt, subsampling); },
              [&] { parallel.encode_image_bytes(image, OutputFormat::Jpeg, 85, subsampling); });
          char note[96];
          std::snprintf(note, sizeof note, "%.0f vs %.0f ms", comp * 1000, q85 * 1000);
          add("compress_image / one Q85 encode", config, comp / q85, 3.0, note);
        }
      }
      if (size.w == 6000 && wanted("rss")) {
        const double decoded = static_cast<double>(image->width()) * image->height() * 3;
        const auto [peak, before] =
            peak_rss_of(argv[0], plain, static_cast<int>(file_kb * 10 / 100), chroma_value(subsampling));
        char note[128];
        std::snprintf(note, sizeof note, "peak %.0f MB (%.0f MB before), decoded %.0f MB",
                      static_cast<double>(peak) / 1048576.0, static_cast<double>(before) / 1048576.0,
                      decoded / 1048576.0);
        add("peak RSS / decoded image", std::string(size.name) + " " + ss + " target 10%",
            static_cast<double>(peak) / decoded, 4.0, note);
      }
    }
    std::printf("\n");
  }
  vips_area_unref(VIPS_AREA(srgb));

  if (wanted("kompres") || wanted("load")) {
    std::printf("camera-style 17.9 MP (5184x3456), progressive 4:2:2 Q100 with EXIF\n");
    const std::string camera = dir + "/camera-422.jpg";
    write_camera_style(photo_like(5184, 3456), camera);
    if (wanted("load")) {
      KAVROProcessor p;
      const std::vector<unsigned char> bytes = read_bytes(camera);
      const auto [load, decode] = paired(
          reps, [&] { p.load_image(camera); }, [&] { plain_decode(bytes); });
      add("load / libjpeg-turbo decode", "17.9 MP prog. 4:2:2 Q100", load / decode, 1.2,
          ms_note(load, decode));
    }
    if (wanted("kompres")) bench_kompres(camera, "17.9 MP prog. 4:2:2 Q100", dir, reps);
    std::printf("\n");
  }
  if (wanted("png")) bench_png_pictures(argv[0], dir, reps);
  if (wanted("png")) {
    std::printf("PNG output, 1920x1200 RGBA\n");
    const VImage rgb = photo_like(1920, 1200);
    const VImage alpha = (VImage::xyz(1920, 1200)[0] * (255.0 / 1919)).cast(VIPS_FORMAT_UCHAR);
    const std::string png = dir + "/rgba.png";
    rgb.bandjoin(alpha).pngsave(png.c_str());
    KAVROCompressorController c;
    c.load_image(png);
    const ImagePtr image = c.current_image();
    const std::string out = dir + "/saved.png";
    const auto [whole, one] = paired(
        reps,
        [&] {
          if (!c.commit_compression(kompres(c, std::nullopt, Chroma::Subsampled420, OutputFormat::Png)))
            throw std::runtime_error("stale outcome");
          c.save_compressed(out);
        },
        [&] { encode_png(*image); });
    add("PNG compress+compare+save / encode", "1920x1200 RGBA", whole / one, 1.1, ms_note(whole, one));
    std::printf("\n");
  }

  std::printf("%-34s %-28s %8s %9s\n", "measure", "configuration", "ratio", "goal");
  for (const Row& r : g_rows)
    std::printf("%-34s %-28s %8.2f %6s%-5g %s\n", r.measure.c_str(), r.config.c_str(), r.value, "<= ", r.goal,
                r.value <= r.goal ? "met" : "NOT met");
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
