#include "models/image_io.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <span>
#include <stdexcept>

#include "models/image_encoding.h"
#include "models/jpeg_load.h"
#include "models/kavro_errors.h"
#include "models/vips_warnings.h"
#include "util/atomic_file.h"
#include "util/number_format.h"
#include "util/text_util.h"

namespace fs = std::filesystem;
using vips::VImage;

namespace kavro {

namespace {

// Images larger than this many pixels are refused from their header, before any decoding.
constexpr std::int64_t kMaxPixels = 178956970;

// The reason of a refused load when neither libvips' error buffer nor its warnings give one.
constexpr const char* kUnreadableReason = "berkas rusak atau bukan gambar";

vips::VOption* opt() { return VImage::option(); }

// A file's bytes, read into pages of their own so that they go back to the system as soon as the
// load is done (a large heap block could stay resident after it is freed).
class FileBytes {
 public:
  explicit FileBytes(const std::string& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec))
      throw std::runtime_error(std::string(std::strerror(EISDIR)) + ": '" + path + "'");
    // O_NONBLOCK: a FIFO (or a device that waits) must not hold the UI thread in open(); whatever
    // is not a regular file is refused below, from the open descriptor. The decoders work on these
    // bytes only, never on the file by name.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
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

bool starts_with(std::span<const unsigned char> d, std::initializer_list<unsigned char> magic,
                 std::size_t at = 0) {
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

// The libvips loader for `d`, when it is one that may run on it: one that is not blocked (see
// ensure_vips), and ImageMagick only for data with a BMP signature. Throws "format tidak didukung"
// for everything else.
std::string permitted_loader(std::span<const unsigned char> d) {
  // libvips names the loader by its type name (VipsForeignLoadPngBuffer, ...).
  const char* name = vips_foreign_find_load_buffer(d.data(), d.size());
  vips_error_clear();
  const GType type = name ? g_type_from_name(name) : 0;
  std::string loader;
  bool allowed = false;
  if (type != 0) {
    auto* cls = static_cast<VipsOperationClass*>(g_type_class_ref(type));
    loader = VIPS_OBJECT_CLASS(cls)->nickname;
    allowed = (cls->flags & (VIPS_OPERATION_BLOCKED | VIPS_OPERATION_UNTRUSTED)) == 0 ||
              (loader == "magickload_buffer" && starts_with(d, {'B', 'M'}));
    g_type_class_unref(cls);
  }
  if (!allowed) throw std::runtime_error("format tidak didukung");
  return loader;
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
      VImage srgb = img.icc_transform("srgb", opt()
                                                  ->set("embedded", true)
                                                  ->set("intent", VIPS_INTENT_PERCEPTUAL)
                                                  ->set("depth", sixteen ? 16 : 8));
      img = srgb.copy_memory();
    } catch (const vips::VError&) {
      // A damaged or unusable profile: keep the pixels as they are.
    }
  }
  return img;
}

// Writes `bytes` over `path` through a temporary file in the same folder, so an interrupted or
// failed write never destroys what was there.
void replace_file(const std::string& path, const Bytes& bytes) {
  write_file_atomically(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Runs `write` (which encodes and writes the file) turning any failure into "Gagal menyimpan: ...".
template <class F>
auto guarded_save(F&& write) {
  vips_error_clear();
  try {
    return write();
  } catch (const std::exception& e) {
    const std::string reason = error_text(e);
    vips_error_clear();
    throw InvalidValueError("Gagal menyimpan: " + reason);
  }
}

}  // namespace

const std::vector<std::string> kSupportedFormats = {".jpg", ".jpeg", ".png", ".bmp",
                                                    ".gif", ".tiff", ".webp"};

std::string path_extension(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t first = 0;
  while (first < name.size() && name[first] == '.') ++first;
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot < first) return "";
  return ascii_lower(name.substr(dot));
}

ImageInfo image_info(const Image& image) {
  ImageInfo info;
  info.width = image.width();
  info.height = image.height();
  info.size = {info.width, info.height};
  info.mode = image.mode;
  info.format = image.format.empty() ? "Unknown" : image.format;
  return info;
}

ImagePtr load_image_file(const std::string& path, const std::vector<std::string>& supported_formats) {
  std::error_code ec;
  if (path.empty() || !fs::exists(fs::path(path), ec)) throw NotFoundError("File tidak ditemukan: " + path);
  const std::string ext = path_extension(path);
  bool supported = false;
  for (const auto& f : supported_formats) supported = supported || f == ext;
  if (!supported) throw InvalidValueError("Format " + ext + " tidak didukung!");

  ensure_vips();
  vips_error_clear();
  const VipsWarningScope warnings;
  try {
    const FileBytes data(path);
    const std::string chosen = permitted_loader(data.span());
    if (chosen == "jpegload_buffer") jpeg_check_complete_enough(data.data(), data.size());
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
    // libvips' loaders often leave their error buffer empty and say why in a warning instead.
    std::string reason = error_text(e);
    if (reason.empty()) reason = warnings.text();
    if (reason.empty()) reason = kUnreadableReason;
    vips_error_clear();
    throw InvalidValueError("Gagal membuka gambar: " + reason);
  }
}

namespace {

SaveResult write_result(const Image& image, const std::string& path, int quality, const Bytes& bytes) {
  replace_file(path, bytes);
  SaveResult result;
  result.path = path;
  result.size_bytes = static_cast<std::int64_t>(fs::file_size(fs::path(path)));
  result.size_readable = readable_size(result.size_bytes);
  result.width = image.width();
  result.height = image.height();
  result.quality = quality;
  return result;
}

}  // namespace

namespace {

// BMP, GIF, or what the library's own saver for the extension makes.
Bytes encode_other(const Image& image, const std::string& ext) {
  if (ext == ".bmp") return encode_bmp(image);
  if (ext == ".gif") return encode_gif(image);
  return encode_by_suffix(image, ext);
}

}  // namespace

SaveResult save_compressed_file(const Image& image, const std::string& path, int quality, Chroma subsampling,
                                const EncodedOutput* kept) {
  return guarded_save([&] {
    const std::string ext = path_extension(path);
    const bool jpeg = ext == ".jpg" || ext == ".jpeg";
    if ((jpeg || ext == ".png") && kept &&
        kept->is_encoding_of(image, jpeg ? OutputFormat::Jpeg : OutputFormat::Png, quality, subsampling)) {
      // This very encoding was made already: the save is a write.
      return write_result(image, path, quality, *kept->bytes);
    }
    Bytes bytes;
    if (jpeg) {
      bytes = encode_output(image, OutputFormat::Jpeg, quality, subsampling);
    } else if (ext == ".png") {
      bytes = encode_output(image, OutputFormat::Png, quality, subsampling);
    } else {
      bytes = encode_other(image, ext);
    }
    return write_result(image, path, quality, bytes);
  });
}

void save_image_file(const Image& image, const std::string& path, int quality) {
  guarded_save([&] {
    const std::string ext = path_extension(path);
    Bytes bytes;
    if (ext == ".png") {
      bytes = encode_png_expanded(image);
    } else if (ext == ".jpg" || ext == ".jpeg") {
      bytes = encode_jpeg_default_chroma(image, quality);
    } else {
      bytes = encode_other(image, ext);
    }
    replace_file(path, bytes);
  });
}

}  // namespace kavro
