#include "models/kavro_processor.h"
#include "util/atomic_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <span>
#include <thread>

#include "config/app_config.h"
#include "models/jpeg_load.h"
#include "models/jpeg_measure.h"
#include "util/number_format.h"
#include "util/text_util.h"
#include "models/parallel_search.h"

namespace fs = std::filesystem;
using vips::VImage;

namespace kavro {

namespace {

// Images larger than this many pixels are refused from their header, before any decoding.
constexpr std::int64_t kMaxPixels = 178956970;

vips::VOption* opt() { return VImage::option(); }

// A file's bytes, read into pages of their own so that they go back to the system as soon as the
// load is done (a large heap block could stay resident after it is freed).
class FileBytes {
 public:
  explicit FileBytes(const std::string& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) throw std::runtime_error(std::string(std::strerror(EISDIR)) + ": '" + path + "'");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error(std::string(std::strerror(errno)) + ": '" + path + "'");
    try {
      struct stat st {};
      if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0)
        throw std::runtime_error("tidak dapat membaca file: '" + path + "'");
      size_ = static_cast<std::size_t>(st.st_size);
      if (size_ > 0) {
        void* p = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        data_ = static_cast<unsigned char*>(p);
        std::size_t done = 0;
        while (done < size_) {
          const ssize_t n = ::read(fd, data_ + done, size_ - done);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) throw std::runtime_error("tidak dapat membaca file: '" + path + "'");
          done += static_cast<std::size_t>(n);
        }
      }
    } catch (...) {
      ::close(fd);
      release();
      throw;
    }
    ::close(fd);
  }
  ~FileBytes() { release(); }
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;

  const unsigned char* data() const { return data_ ? data_ : &empty_; }
  std::size_t size() const { return size_; }
  std::span<const unsigned char> span() const { return {data(), size_}; }

 private:
  void release() {
    if (data_) ::munmap(data_, size_);
    data_ = nullptr;
  }
  unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
  unsigned char empty_ = 0;
};

bool starts_with(std::span<const unsigned char> d, std::initializer_list<unsigned char> magic, std::size_t at = 0) {
  if (d.size() < at + magic.size()) return false;
  std::size_t i = at;
  for (unsigned char m : magic)
    if (d[i++] != m) return false;
  return true;
}

// The source format, by the file's own signature.
std::string sniff_format(std::span<const unsigned char> d, const std::string& loader) {
  if (starts_with(d, {0xFF, 0xD8, 0xFF})) return "JPEG";
  if (starts_with(d, {0x89, 'P', 'N', 'G'})) return "PNG";
  if (starts_with(d, {'G', 'I', 'F', '8'})) return "GIF";
  if (starts_with(d, {'B', 'M'})) return "BMP";
  if (starts_with(d, {'I', 'I', 42, 0}) || starts_with(d, {'M', 'M', 0, 42})) return "TIFF";
  if (starts_with(d, {'R', 'I', 'F', 'F'}) && starts_with(d, {'W', 'E', 'B', 'P'}, 8)) return "WEBP";
  std::string name = loader;
  for (const char* suffix : {"load_buffer", "load_source", "load"}) {
    const std::size_t n = std::strlen(suffix);
    if (name.size() > n && name.compare(name.size() - n, n, suffix) == 0) {
      name.erase(name.size() - n);
      break;
    }
  }
  return ascii_upper(name);
}

// Whether the file stores its pixels as palette indices.
bool is_palette_source(std::span<const unsigned char> d, const std::string& format) {
  if (format == "GIF") return true;
  if (format == "PNG") return d.size() > 25 && d[25] == 3;  // IHDR colour type 3
  if (format == "BMP" && d.size() >= 30) {
    const int bit_count = d[28] | (d[29] << 8);
    return bit_count > 0 && bit_count <= 8;
  }
  return false;
}

// Upright, sRGB pixels: the output carries no metadata, so orientation and embedded profiles are
// applied here, once, at load.
VImage normalise_loaded(VImage img) {
  if (img.get_typeof(VIPS_META_ORIENTATION) != 0 && img.get_int(VIPS_META_ORIENTATION) != 1) {
    img = img.autorot().copy_memory();
  }
  if (img.get_typeof(VIPS_META_ICC_NAME) != 0 && img.bands() >= 3) {
    try {
      const bool sixteen = img.format() == VIPS_FORMAT_USHORT;
      VImage srgb = img.icc_transform("srgb", opt()->set("embedded", true)
                                                  ->set("intent", VIPS_INTENT_PERCEPTUAL)
                                                  ->set("depth", sixteen ? 16 : 8));
      img = srgb.copy_memory();
    } catch (const vips::VError&) {
      // A damaged or unusable profile: keep the pixels as they are.
    }
  }
  return img;
}

// Pixels the JPEG encoder can hold: 8-bit grey or RGB, alpha dropped (not composited).
VImage jpeg_ready(const Image& image) {
  VImage p = image.pixels;
  if (image.mode == "RGBA" || image.mode == "P") return to_rgb(image)->pixels;
  const bool cmyk = p.interpretation() == VIPS_INTERPRETATION_CMYK && p.bands() >= 4;
  if (cmyk) {
    if (p.bands() > 4) p = p.extract_band(0, opt()->set("n", 4));
    p = p.colourspace(VIPS_INTERPRETATION_sRGB);
  }
  const int bands = p.bands();
  if (bands == 2) p = p.extract_band(0);
  else if (bands > 3) p = p.extract_band(0, opt()->set("n", 3));
  if (p.format() != VIPS_FORMAT_UCHAR) {
    const bool is_int = p.format() == VIPS_FORMAT_USHORT || p.format() == VIPS_FORMAT_SHORT ||
                        p.format() == VIPS_FORMAT_UINT || p.format() == VIPS_FORMAT_INT;
    p = p.cast(VIPS_FORMAT_UCHAR, opt()->set("shift", is_int));
  }
  if (p.bands() == 1 && p.interpretation() != VIPS_INTERPRETATION_B_W)
    p = p.copy(opt()->set("interpretation", VIPS_INTERPRETATION_B_W));
  else if (p.bands() == 3 && p.interpretation() != VIPS_INTERPRETATION_sRGB)
    p = p.copy(opt()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  return p;
}

Bytes blob_bytes(VipsBlob* blob) {
  std::size_t len = 0;
  const void* data = vips_blob_get(blob, &len);
  Bytes out(static_cast<const unsigned char*>(data), static_cast<const unsigned char*>(data) + len);
  vips_area_unref(VIPS_AREA(blob));
  return out;
}

Bytes encode_png(const Image& image) {
  vips::VOption* o = opt()->set("compression", 9)->set("strip", true);
  if (image.mode == "P") {
    // A palette source keeps its palette: at most 256 colours, quantised without dithering at
    // full quality, which reproduces the colours exactly.
    o->set("palette", true)->set("Q", 100)->set("dither", 0.0)->set("effort", 10);
  }
  return blob_bytes(image.pixels.pngsave_buffer(o));
}

// Writes `bytes` over `path` through a temporary file in the same folder, so an interrupted or
// failed write never destroys what was there.
void replace_file(const std::string& path, const Bytes& bytes) {
  write_file_atomically(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Encodes by a file extension that is none of the four the program names itself.
Bytes encode_by_suffix(const Image& image, const std::string& ext) {
  if (ext.empty()) throw std::runtime_error("nama file tidak memiliki ekstensi");
  if (ext.find_first_of("[]") != std::string::npos)
    throw std::runtime_error("ekstensi \"" + ext + "\" tidak dikenal");
  void* buf = nullptr;
  std::size_t len = 0;
  image.pixels.write_to_buffer(ext.c_str(), &buf, &len, opt()->set("strip", true));
  Bytes out(static_cast<unsigned char*>(buf), static_cast<unsigned char*>(buf) + len);
  g_free(buf);
  return out;
}

}  // namespace

std::string path_extension(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t first = 0;
  while (first < name.size() && name[first] == '.') ++first;
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot < first) return "";
  return ascii_lower(name.substr(dot));
}

std::vector<std::string> CompressionInfo::keys() const {
  std::vector<std::string> k{"original_size", "quality_used"};
  if (resized_to) k.push_back("resized_to");
  k.push_back("optimal_quality");
  if (target_size_kb) k.push_back("target_size_kb");
  if (actual_size_kb) k.push_back("actual_size_kb");
  if (auto_resized_to) k.push_back("auto_resized_to");
  return k;
}

KAVROProcessor::KAVROProcessor() : supported_formats(AppConfig::SUPPORTED_FORMATS) { ensure_vips(); }

ImagePtr KAVROProcessor::load_image(const std::string& path) const {
  std::error_code ec;
  if (path.empty() || !fs::exists(fs::path(path), ec))
    throw NotFoundError("File tidak ditemukan: " + path);
  const std::string ext = path_extension(path);
  bool supported = false;
  for (const auto& f : supported_formats) supported = supported || f == ext;
  if (!supported) throw InvalidValueError("Format " + ext + " tidak didukung!");

  vips_error_clear();
  try {
    const FileBytes data(path);
    VImage header = VImage::new_from_buffer(
        data.data(), data.size(), "",
        opt()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_ERROR));
    const std::int64_t pixels = static_cast<std::int64_t>(header.width()) * header.height();
    if (pixels > kMaxPixels) {
      throw std::runtime_error("gambar terlalu besar (" + std::to_string(header.width()) + "\u00d7" +
                               std::to_string(header.height()) + " piksel, batas " +
                               std::to_string(kMaxPixels) + " piksel)");
    }
    std::string loader;
    if (header.get_typeof("vips-loader") != 0) loader = header.get_string("vips-loader");
    // Plain JPEGs decode straight into memory, upright and in sRGB; everything else through libvips.
    std::optional<VImage> fast;
    if (loader == "jpegload_buffer") fast = load_jpeg_upright(data.data(), data.size(), header);
    VImage decoded = fast ? *fast : normalise_loaded(header.copy_memory());
    vips_error_clear();  // whatever the fast path left behind

    auto img = std::make_shared<Image>();
    img->format = sniff_format(data.span(), loader);
    img->mode = is_palette_source(data.span(), img->format) ? "P" : mode_of(decoded);
    img->pixels = decoded;
    return img;
  } catch (const std::exception& e) {
    const std::string reason = error_text(e);
    vips_error_clear();
    throw InvalidValueError("Gagal membuka gambar: " + reason);
  }
}

ImageInfo KAVROProcessor::get_image_info(const ImagePtr& image) const {
  ImageInfo info;
  info.width = image->width();
  info.height = image->height();
  info.size = {info.width, info.height};
  info.mode = image->mode;
  info.format = image->format.empty() ? "Unknown" : image->format;
  return info;
}

std::string KAVROProcessor::format_bytes(std::int64_t bytes) { return readable_size(bytes); }

std::string KAVROProcessor::get_file_size(const std::string& path) const {
  std::error_code ec;
  if (!fs::exists(fs::path(path), ec)) return "0 B";
  return readable_size(static_cast<std::int64_t>(fs::file_size(fs::path(path))));
}

std::string KAVROProcessor::get_file_size(double bytes) const {
  if (!std::isfinite(bytes)) throw std::invalid_argument("cannot convert float to integer");
  return readable_size(static_cast<std::int64_t>(std::trunc(bytes)));
}

vips::VImage lanczos_resize(const VImage& pixels, int width, int height) {
  const bool alpha = has_alpha(pixels);
  const VipsBandFormat fmt = pixels.format();
  VImage in = alpha ? pixels.premultiply() : pixels;
  const double hscale = static_cast<double>(width) / pixels.width();
  const double vscale = static_cast<double>(height) / pixels.height();
  VImage out = in.resize(hscale, opt()->set("vscale", vscale)->set("kernel", VIPS_KERNEL_LANCZOS3));
  if (alpha) out = out.unpremultiply().cast(fmt);
  // libvips rounds the output size from the scale; settle it to exactly what was asked for.
  if (out.width() > width || out.height() > height)
    out = out.crop(0, 0, std::min(out.width(), width), std::min(out.height(), height));
  if (out.width() < width || out.height() < height)
    out = out.embed(0, 0, width, height, opt()->set("extend", VIPS_EXTEND_COPY));
  return out.copy_memory();
}

ImagePtr KAVROProcessor::resize_by_dimension(const ImagePtr& image, int max_dimension) const {
  const int w = image->width();
  const int h = image->height();
  if (w <= max_dimension && h <= max_dimension) return copy_image(*image);
  int nw, nh;
  if (w > h) {
    nw = max_dimension;
    nh = static_cast<int>(h * (static_cast<double>(max_dimension) / w));
  } else {
    nh = max_dimension;
    nw = static_cast<int>(w * (static_cast<double>(max_dimension) / h));
  }
  nw = std::max(nw, 1);
  nh = std::max(nh, 1);
  return derived_image(lanczos_resize(image->pixels, nw, nh));
}

ImagePtr KAVROProcessor::resize_image(const ImagePtr& image, int width, int height,
                                      bool keep_ratio) const {
  if (width <= 0 || height <= 0) throw InvalidValueError("Ukuran harus lebih dari 0!");
  if (!keep_ratio) return derived_image(lanczos_resize(image->pixels, width, height));
  const int w = image->width();
  const int h = image->height();
  if (w <= width && h <= height) return copy_image(*image);
  // Fit inside the box with the aspect ratio kept, rounding like a thumbnail does.
  int nw = width, nh = height;
  if (static_cast<double>(w) / width >= static_cast<double>(h) / height) {
    nh = std::max(1, static_cast<int>(std::lround(static_cast<double>(h) * width / w)));
  } else {
    nw = std::max(1, static_cast<int>(std::lround(static_cast<double>(w) * height / h)));
  }
  return derived_image(lanczos_resize(image->pixels, nw, nh));
}

Bytes KAVROProcessor::encode_jpeg(const Image& image, int quality, int subsampling) {
  VImage ready = jpeg_ready(image);
  VipsBlob* blob = ready.jpegsave_buffer(
      opt()->set("Q", quality)
          ->set("optimize_coding", true)
          ->set("subsample_mode", subsampling == 0 ? VIPS_FOREIGN_SUBSAMPLE_OFF : VIPS_FOREIGN_SUBSAMPLE_ON)
          ->set("strip", true));
  return blob_bytes(blob);
}

Bytes KAVROProcessor::encode_image_bytes(const ImagePtr& image, std::string_view output_format,
                                         int quality, int subsampling) const {
  const std::string fmt = ascii_upper(output_format.empty() ? "JPEG" : output_format);
  if (fmt == "PNG") return encode_png(*image);
  return encode_jpeg(*image, quality, subsampling);
}

double KAVROProcessor::measure(const Image& working, int quality, int subsampling) const {
  if (estimator_) return estimator_(working, quality, subsampling);
  return static_cast<double>(encode_jpeg(working, quality, subsampling).size()) / 1024.0;
}

double KAVROProcessor::estimate_size(const ImagePtr& image, int quality, int subsampling) const {
  return measure(*image, quality, subsampling);
}

QualityChoice search_target_quality(int t, int q0, const std::function<double(int)>& E) {
  const double target = t;
  const double s0 = E(q0);
  int low, high;
  QualityChoice best;
  if (s0 <= target) {
    low = q0;
    high = 100;
    best = {q0, s0};
  } else {
    low = 1;
    high = q0;
    best = {1, E(1)};
    if (best.size_kb > target) return best;
  }
  while (low <= high) {
    const int mid = (low + high) / 2;
    const double s = E(mid);
    if (s <= target) {
      best = {mid, s};
      low = mid + 1;
    } else {
      high = mid - 1;
    }
  }
  return best;
}

int KAVROProcessor::search_threads() {
  return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kMaxSearchWorkers);
}

std::size_t KAVROProcessor::search_memory_budget(int width, int height, int bands) {
  const std::size_t decoded = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                              static_cast<std::size_t>(bands);
  return std::max(kSearchMemoryFloor, 2 * decoded);
}

namespace {

// The pixels the JPEG encoder sees for `working`, readable in place when they already are 8-bit
// grey or RGB in memory; otherwise they are prepared once into `holder`.
JpegPixels measurement_pixels(const Image& working, VImage& holder) {
  auto in_place = [](const VImage& p) {
    const VipsImage* im = p.get_image();
    return p.format() == VIPS_FORMAT_UCHAR && (p.bands() == 1 || p.bands() == 3) && im->data != nullptr &&
           (im->dtype == VIPS_IMAGE_SETBUF || im->dtype == VIPS_IMAGE_SETBUF_FOREIGN ||
            im->dtype == VIPS_IMAGE_MMAPIN);
  };
  holder = working.pixels;
  if (working.mode == "RGBA" || working.mode == "P" || !in_place(holder)) holder = jpeg_ready(working).copy_memory();
  if (!in_place(holder)) throw std::runtime_error("pixels the JPEG encoder cannot take");
  const VipsImage* im = holder.get_image();
  return {reinterpret_cast<const unsigned char*>(im->data), holder.width(), holder.height(), holder.bands(),
          static_cast<std::size_t>(VIPS_IMAGE_SIZEOF_LINE(im))};
}

}  // namespace

TargetSearchResult KAVROProcessor::optimize_to_target_size(const ImagePtr& image, int target_kb,
                                                           int initial_quality, int subsampling,
                                                           const CancelCheck& cancelled) const {
  ImagePtr working = (image->mode == "RGBA" || image->mode == "P") ? to_rgb(*image) : copy_image(*image);
  auto sequential = [&]() -> TargetSearchResult {
    const QualityChoice choice = search_target_quality(target_kb, initial_quality, [&](int q) {
      if (cancelled && cancelled()) throw CancelledError();
      return measure(*working, q, subsampling);
    });
    return {working, choice.quality, choice.size_kb};
  };
  if (estimator_ || search_mode_ == SearchMode::Sequential) return sequential();

  VImage holder;
  JpegPixels pixels;
  try {
    pixels = measurement_pixels(*working, holder);
  } catch (const std::exception&) {
    // Pixels the encoder cannot take: the reference path fails where and as it always has.
    return sequential();
  }
  ParallelSearchOptions options;
  options.workers = search_workers_ > 0 ? search_workers_ : search_threads();
  options.cancelled = cancelled;
  options.memory_budget = search_memory_budget(pixels.width, pixels.height, pixels.bands);
  options.memory_per_measurement = jpeg_encoding_memory(pixels.width, pixels.height, pixels.bands, subsampling);
  options.memory_grows_with_quality = true;  // a coarser quantiser never packs larger
  const SpeculativeSize size_at = [&](int q, const Measurement& m) -> std::optional<double> {
    std::optional<std::size_t> length;
    if (q >= 1 && q <= 100) {
      try {
        length = jpeg_encoded_length(pixels, q, subsampling, &m.stop_flag(),
                                     [&m](std::size_t bytes) { m.holds_memory(bytes); });
        if (!length) return std::nullopt;
      } catch (const std::runtime_error&) {
        // Let the encoder itself say what is wrong, in its own words.
      }
    }
    if (!length) return measure(*working, q, subsampling);
    return static_cast<double>(*length) / 1024.0;
  };
  const QualityChoice choice = parallel_search_target_quality(target_kb, initial_quality, size_at, options);
  return {working, choice.quality, choice.size_kb};
}

CompressOutput KAVROProcessor::compress_image(const ImagePtr& image, std::optional<int> target_size_kb,
                                              int quality, std::optional<int> max_dimension,
                                              int subsampling, const CancelCheck& cancelled) const {
  CompressionInfo info;
  ImagePtr current = copy_image(*image);
  info.original_size = image->size();
  info.quality_used = quality;
  if (max_dimension && *max_dimension != 0) {
    current = resize_by_dimension(current, *max_dimension);
    info.resized_to = current->size();
  }
  if (!target_size_kb || *target_size_kb == 0) {
    info.optimal_quality = quality;
    return {current, info};
  }
  const int t = *target_size_kb;
  TargetSearchResult found = optimize_to_target_size(current, t, quality, subsampling, cancelled);
  current = found.image;
  int cur_quality = found.quality;
  double cur_size = found.size_kb;
  info.optimal_quality = cur_quality;
  info.target_size_kb = t;
  info.actual_size_kb = round_to(cur_size, 1);

  if (cur_size > t * 1.1) {
    double scale = std::min(1.0, std::max(0.3, std::sqrt(t / cur_size) * 0.98));
    for (int pass = 0; pass < 3; ++pass) {
      if (cancelled && cancelled()) throw CancelledError();
      int nw = static_cast<int>(current->width() * scale);
      int nh = static_cast<int>(current->height() * scale);
      nw = std::max(nw, 1);
      nh = std::max(nh, 1);
      ImagePtr resized = derived_image(lanczos_resize(current->pixels, nw, nh));
      found = optimize_to_target_size(resized, t, cur_quality, subsampling, cancelled);
      current = found.image;
      cur_quality = found.quality;
      cur_size = found.size_kb;
      info.optimal_quality = cur_quality;
      info.actual_size_kb = round_to(cur_size, 1);
      info.auto_resized_to = Size2{nw, nh};
      if (cur_size <= t * 1.05) break;
      scale = std::min(1.0, std::max(0.3, scale * std::sqrt(t / cur_size) * 0.98));
    }
  }
  return {current, info};
}

SaveResult KAVROProcessor::save_compressed(const ImagePtr& image, const std::string& path, int quality,
                                           int subsampling) const {
  vips_error_clear();
  try {
    const std::string ext = path_extension(path);
    Bytes bytes;
    if (ext == ".jpg" || ext == ".jpeg") {
      bytes = encode_image_bytes(image, "JPEG", quality, subsampling);
    } else if (ext == ".png") {
      bytes = encode_image_bytes(image, "PNG", quality, subsampling);
    } else if (ext == ".bmp") {
      bytes = blob_bytes(image->pixels.magicksave_buffer(opt()->set("format", "BMP")->set("strip", true)));
    } else if (ext == ".gif") {
      bytes = blob_bytes(image->pixels.gifsave_buffer(opt()->set("effort", 10)->set("strip", true)));
    } else {
      bytes = encode_by_suffix(*image, ext);
    }
    replace_file(path, bytes);
    SaveResult result;
    result.path = path;
    result.size_bytes = static_cast<std::int64_t>(fs::file_size(fs::path(path)));
    result.size_readable = get_file_size(result.size_bytes);
    result.width = image->width();
    result.height = image->height();
    result.quality = quality;
    return result;
  } catch (const std::exception& e) {
    const std::string reason = error_text(e);
    vips_error_clear();
    throw InvalidValueError("Gagal menyimpan: " + reason);
  }
}

bool KAVROProcessor::save_image(const ImagePtr& image, const std::string& path, int quality) const {
  try {
    const std::string ext = path_extension(path);
    Bytes bytes;
    if (ext == ".png") {
      bytes = blob_bytes(image->pixels.pngsave_buffer(opt()->set("compression", 9)->set("strip", true)));
    } else if (ext == ".jpg" || ext == ".jpeg") {
      VImage ready = jpeg_ready(*image);
      bytes = blob_bytes(ready.jpegsave_buffer(opt()->set("Q", quality)->set("optimize_coding", true)->set("strip", true)));
    } else if (ext == ".bmp") {
      bytes = blob_bytes(image->pixels.magicksave_buffer(opt()->set("format", "BMP")->set("strip", true)));
    } else if (ext == ".gif") {
      bytes = blob_bytes(image->pixels.gifsave_buffer(opt()->set("effort", 10)->set("strip", true)));
    } else {
      bytes = encode_by_suffix(*image, ext);
    }
    replace_file(path, bytes);
    return true;
  } catch (const std::exception& e) {
    const std::string reason = error_text(e);
    vips_error_clear();
    throw InvalidValueError("Gagal menyimpan: " + reason);
  }
}

}  // namespace kavro
