#pragma once
// Image files: the extension of a path, loading a file after checking it, the image information
// record, and writing a result in the format that its path's extension names.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/choices.h"
#include "models/image_encoding.h"
#include "models/kavro_image.h"

namespace kavro {

// The accepted input extensions: lower case, each with its dot, in the order the program lists them
// (".jpg", ".jpeg", ".png", ".bmp", ".gif", ".tiff", ".webp"). The one list: the processor checks
// loads against it and AppConfig::SUPPORTED_FORMATS is this very object.
extern const std::vector<std::string> kSupportedFormats;

// The extension of a path: from the last dot of the last component (split on / and \), lower-cased;
// dots at the very start of the component do not count; "" when there is none.
std::string path_extension(std::string_view path);

// "Mendapatkan info gambar": width, height, size, mode, format ("Unknown" for images made in memory).
struct ImageInfo {
  int width = 0;
  int height = 0;
  Size2 size{0, 0};
  std::string mode;
  std::string format;
  bool operator==(const ImageInfo&) const = default;
};

ImageInfo image_info(const Image& image);

// Loads the image file at `path`, fully decoded, upright and in sRGB, with the format name of the
// file's own signature. Throws NotFoundError when nothing exists at `path`, InvalidValueError
// "Format <ext> tidak didukung!" when its extension is not in `supported_formats`, and
// InvalidValueError "Gagal membuka gambar: <reason>" for anything that fails while reading or
// decoding (a folder, an unreadable or broken file, more pixels than the decoder accepts).
ImagePtr load_image_file(const std::string& path, const std::vector<std::string>& supported_formats);

struct SaveResult {
  std::string path;
  std::int64_t size_bytes = 0;
  std::string size_readable;
  int width = 0;
  int height = 0;
  int quality = 0;
  // Added by the controller.
  std::optional<std::string> original_size;
  std::optional<std::string> size_reduction;
};

// Writes `image` to `path` in the format of its extension: ".jpg"/".jpeg" JPEG at `quality` and
// `subsampling`, ".png" PNG (palette kept), ".bmp", ".gif", anything else libvips' encoder for the
// extension. The whole encoding is made first and then written beside the target and renamed over
// it, so a failure never destroys an existing file. Throws InvalidValueError "Gagal menyimpan: ...".
// When `kept` is exactly the encoding the extension asks for (EncodedOutput::is_encoding_of), its
// bytes are written as they are.
SaveResult save_compressed_file(const Image& image, const std::string& path, int quality, Chroma subsampling,
                                const EncodedOutput* kept = nullptr);

// The plain writer: ".png" PNG in the image's own bands, ".jpg"/".jpeg" JPEG at `quality` with
// libvips' chroma subsampling, otherwise as save_compressed_file. Throws as save_compressed_file.
void save_image_file(const Image& image, const std::string& path, int quality);

}  // namespace kavro
