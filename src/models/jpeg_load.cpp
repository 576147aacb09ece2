#include "models/jpeg_load.h"

#include <algorithm>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <jpeglib.h>
#include <lcms2.h>

namespace kavro {

namespace {

// Rows decoded at a time before a strip goes to the workers.
constexpr int kStripRows = 64;

// ---- where each decoded pixel goes ----------------------------------------------------------

// The EXIF orientation as a mapping from the stored W x H pixels to the upright image, the way
// autorot turns it: 2 mirrors, 3 turns 180 degrees, 4 flips, 5 transposes, 6 turns 90 degrees
// clockwise, 7 transverses, 8 turns 90 degrees anticlockwise; any other value leaves it.
struct Orientation {
  int code = 1;
  bool swaps() const { return code >= 5 && code <= 8; }
  bool mirrors_x() const { return code == 2 || code == 3; }                 // upright column = W-1-x
  bool mirrors_y() const { return code == 3 || code == 4; }                 // upright row = H-1-y
  bool column_from_row_reversed() const { return code == 6 || code == 7; }  // X = H-1-y
  bool row_from_column_reversed() const { return code == 7 || code == 8; }  // Y = W-1-x
};

struct Destination {
  unsigned char* base;
  std::size_t stride;  // bytes per upright row
  int bands;
  int src_width;  // stored width and height
  int src_height;
  Orientation orientation;
};

// Writes `rows` stored rows, starting at stored row y0, from `strip` (rows of src_width pixels).
void place(const Destination& d, const unsigned char* strip, int y0, int rows) {
  const int bands = d.bands;
  const std::size_t src_stride = static_cast<std::size_t>(d.src_width) * bands;
  const Orientation& o = d.orientation;
  if (!o.swaps()) {
    for (int r = 0; r < rows; ++r) {
      const int y = y0 + r;
      const unsigned char* src = strip + src_stride * r;
      unsigned char* dst =
          d.base + d.stride * static_cast<std::size_t>(o.mirrors_y() ? d.src_height - 1 - y : y);
      if (!o.mirrors_x()) {
        std::memcpy(dst, src, src_stride);
      } else {
        for (int x = 0; x < d.src_width; ++x)
          std::memcpy(dst + static_cast<std::size_t>(d.src_width - 1 - x) * bands,
                      src + static_cast<std::size_t>(x) * bands, static_cast<std::size_t>(bands));
      }
    }
    return;
  }
  // Stored row y becomes upright column X, stored column x upright row Y. Walk the strip in narrow
  // column blocks so that each upright row receives a run of neighbouring pixels at a time.
  constexpr int kBlock = 16;
  for (int x0 = 0; x0 < d.src_width; x0 += kBlock) {
    const int x1 = std::min(d.src_width, x0 + kBlock);
    for (int x = x0; x < x1; ++x) {
      const int Y = o.row_from_column_reversed() ? d.src_width - 1 - x : x;
      unsigned char* dst_row = d.base + d.stride * static_cast<std::size_t>(Y);
      const unsigned char* src = strip + static_cast<std::size_t>(x) * bands;
      for (int r = 0; r < rows; ++r, src += src_stride) {
        const int y = y0 + r;
        const int X = o.column_from_row_reversed() ? d.src_height - 1 - y : y;
        std::memcpy(dst_row + static_cast<std::size_t>(X) * bands, src, static_cast<std::size_t>(bands));
      }
    }
  }
}

// ---- the workers that finish strips -----------------------------------------------------------

// Strips decoded by the calling thread are coloured and placed by the workers, in any order.
class StripWorkers {
 public:
  StripWorkers(int workers, int buffers, std::size_t strip_bytes, const Destination& dest,
               cmsHTRANSFORM transform)
      : dest_(dest), transform_(transform), strip_bytes_(strip_bytes) {
    storage_.resize(static_cast<std::size_t>(buffers) * strip_bytes);
    for (int i = 0; i < buffers; ++i)
      free_.push_back(storage_.data() + static_cast<std::size_t>(i) * strip_bytes);
    for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
  }
  ~StripWorkers() { finish(); }
  StripWorkers(const StripWorkers&) = delete;
  StripWorkers& operator=(const StripWorkers&) = delete;

  unsigned char* acquire() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return !free_.empty(); });
    unsigned char* b = free_.front();
    free_.pop_front();
    return b;
  }

  void submit(unsigned char* strip, int y0, int rows) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back({strip, y0, rows});
    }
    cv_.notify_all();
  }

  // Waits for every submitted strip and stops the workers.
  void finish() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    cv_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

 private:
  struct Job {
    unsigned char* strip;
    int y0;
    int rows;
  };

  void work() {
    std::vector<unsigned char> coloured(transform_ ? strip_bytes_ : 0);
    std::unique_lock lock(mutex_);
    for (;;) {
      cv_.wait(lock, [&] { return closing_ || !queue_.empty(); });
      if (queue_.empty()) return;
      const Job job = queue_.front();
      queue_.pop_front();
      lock.unlock();
      const unsigned int pixels =
          static_cast<unsigned int>(dest_.src_width) * static_cast<unsigned int>(job.rows);
      if (transform_ && !dest_.orientation.swaps() && !dest_.orientation.mirrors_x()) {
        // Upright rows are whole stored rows: colour them straight into place.
        if (!dest_.orientation.mirrors_y()) {
          cmsDoTransform(transform_, job.strip, dest_.base + dest_.stride * static_cast<std::size_t>(job.y0),
                         pixels);
        } else {
          cmsDoTransform(transform_, job.strip, coloured.data(), pixels);
          place(dest_, coloured.data(), job.y0, job.rows);
        }
      } else if (transform_) {
        cmsDoTransform(transform_, job.strip, coloured.data(), pixels);
        place(dest_, coloured.data(), job.y0, job.rows);
      } else {
        place(dest_, job.strip, job.y0, job.rows);
      }
      lock.lock();
      free_.push_back(job.strip);
      cv_.notify_all();
    }
  }

  const Destination dest_;
  cmsHTRANSFORM transform_;
  const std::size_t strip_bytes_;
  std::vector<unsigned char> storage_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<unsigned char*> free_;
  std::deque<Job> queue_;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

// ---- the colour transform libvips would apply -------------------------------------------------

const std::vector<unsigned char>& srgb_profile() {
  static const std::vector<unsigned char> blob = [] {
    std::vector<unsigned char> bytes;
    VipsBlob* b = nullptr;
    if (vips_profile_load("srgb", &b, nullptr) == 0 && b) {
      std::size_t n = 0;
      const auto* p = static_cast<const unsigned char*>(vips_blob_get(b, &n));
      bytes.assign(p, p + n);
      vips_area_unref(VIPS_AREA(b));
    }
    return bytes;
  }();
  return blob;
}

class Transform {
 public:
  ~Transform() {
    if (transform_) cmsDeleteTransform(transform_);
    if (out_) cmsCloseProfile(out_);
    if (in_) cmsCloseProfile(in_);
  }
  // False when the profile is not a plain RGB one (the caller then leaves the file to libvips).
  bool open(const void* icc, std::size_t size) {
    const std::vector<unsigned char>& srgb = srgb_profile();
    if (srgb.empty()) return false;
    in_ = cmsOpenProfileFromMem(icc, static_cast<cmsUInt32Number>(size));
    if (!in_ || cmsGetColorSpace(in_) != cmsSigRgbData) return false;
    const cmsProfileClassSignature cls = cmsGetDeviceClass(in_);
    if (cls != cmsSigInputClass && cls != cmsSigDisplayClass && cls != cmsSigOutputClass &&
        cls != cmsSigColorSpaceClass)
      return false;
    out_ = cmsOpenProfileFromMem(srgb.data(), static_cast<cmsUInt32Number>(srgb.size()));
    if (!out_) return false;
    transform_ = cmsCreateTransform(in_, TYPE_RGB_8, out_, TYPE_RGB_8, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
    return transform_ != nullptr;
  }
  cmsHTRANSFORM get() const { return transform_; }

 private:
  cmsHPROFILE in_ = nullptr;
  cmsHPROFILE out_ = nullptr;
  cmsHTRANSFORM transform_ = nullptr;
};

// ---- libjpeg ----------------------------------------------------------------------------------

struct Failure {
  jpeg_error_mgr err;
  std::jmp_buf jump;
};

void on_error(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<Failure*>(cinfo->err)->jump, 1); }

// A warning (corrupt data, a truncated file) hands the file to libvips, whose rules decide.
void on_message(j_common_ptr cinfo, int level) {
  if (level < 0) std::longjmp(reinterpret_cast<Failure*>(cinfo->err)->jump, 1);
}

struct Decode {
  const unsigned char* data;
  std::size_t size;
  int width;
  int height;
  int bands;
  unsigned char* direct;  // upright rows written in place (orientation 1, no profile), or null
  std::size_t direct_stride;
  StripWorkers* workers;  // otherwise strips go here
};

// Only plain C state lives in this frame across libjpeg calls, so a longjmp out of libjpeg skips
// nothing that needs destroying. Returns false for a failure or a warning.
bool decode(const Decode& job, jpeg_decompress_struct& cinfo, Failure& failure) {
  cinfo.err = jpeg_std_error(&failure.err);
  failure.err.error_exit = on_error;
  failure.err.emit_message = on_message;
  if (setjmp(failure.jump)) return false;
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, job.data, static_cast<unsigned long>(job.size));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) return false;
  if (cinfo.num_components != job.bands) return false;
  cinfo.out_color_space = job.bands == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_start_decompress(&cinfo);
  if (static_cast<int>(cinfo.output_width) != job.width ||
      static_cast<int>(cinfo.output_height) != job.height || cinfo.output_components != job.bands)
    return false;
  const std::size_t row_bytes = static_cast<std::size_t>(job.width) * job.bands;
  JSAMPROW rows[kStripRows];
  while (cinfo.output_scanline < cinfo.output_height) {
    const int y0 = static_cast<int>(cinfo.output_scanline);
    const int n = std::min(kStripRows, job.height - y0);
    unsigned char* strip =
        job.direct ? job.direct + job.direct_stride * static_cast<std::size_t>(y0) : job.workers->acquire();
    const std::size_t stride = job.direct ? job.direct_stride : row_bytes;
    for (int r = 0; r < n; ++r) rows[r] = strip + stride * static_cast<std::size_t>(r);
    int done = 0;
    while (done < n) {
      const JDIMENSION got = jpeg_read_scanlines(&cinfo, rows + done, static_cast<JDIMENSION>(n - done));
      if (got == 0) return false;
      done += static_cast<int>(got);
    }
    if (!job.direct) job.workers->submit(strip, y0, n);
  }
  // The tail after the last scan is read too: a warning there still hands the file to libvips.
  jpeg_finish_decompress(&cinfo);
  return true;
}

bool run_decode(const Decode& job) {
  jpeg_decompress_struct cinfo;
  std::memset(&cinfo, 0, sizeof cinfo);
  Failure failure;
  const bool ok = decode(job, cinfo, failure);
  jpeg_destroy_decompress(&cinfo);
  return ok;
}

// The fewest bytes of entropy-coded data a complete image with this header can have.
std::size_t minimum_scan_bytes(const jpeg_decompress_struct& cinfo) {
  std::size_t blocks = 0;
  for (int c = 0; c < cinfo.num_components; ++c) {
    const jpeg_component_info& comp = cinfo.comp_info[c];
    blocks +=
        static_cast<std::size_t>(comp.width_in_blocks) * static_cast<std::size_t>(comp.height_in_blocks);
  }
  const std::size_t bits = cinfo.arith_code ? blocks / 64 : blocks;
  return bits / 8;
}

// Only C state in this frame across libjpeg calls (see decode()).
bool read_minimum(const unsigned char* data, std::size_t size, jpeg_decompress_struct& cinfo,
                  Failure& failure, std::size_t& minimum) {
  cinfo.err = jpeg_std_error(&failure.err);
  failure.err.error_exit = on_error;
  failure.err.emit_message = [](j_common_ptr, int) {};
  if (setjmp(failure.jump)) return false;
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) return false;
  minimum = minimum_scan_bytes(cinfo);
  return true;
}

}  // namespace

void jpeg_check_complete_enough(const unsigned char* data, std::size_t size) {
  jpeg_decompress_struct cinfo;
  std::memset(&cinfo, 0, sizeof cinfo);
  Failure failure;
  std::size_t minimum = 0;
  const bool read = read_minimum(data, size, cinfo, failure, minimum);
  jpeg_destroy_decompress(&cinfo);
  if (read && size < minimum)
    throw std::runtime_error("file rusak: datanya berakhir jauh sebelum gambarnya lengkap");
}

std::optional<vips::VImage> load_jpeg_upright(const unsigned char* data, std::size_t size,
                                              const vips::VImage& header) {
  const int bands = header.bands();
  if (header.format() != VIPS_FORMAT_UCHAR || (bands != 1 && bands != 3)) return std::nullopt;
  const VipsInterpretation interp = header.interpretation();
  if (!((bands == 3 && interp == VIPS_INTERPRETATION_sRGB) ||
        (bands == 1 && interp == VIPS_INTERPRETATION_B_W)))
    return std::nullopt;
  const int width = header.width();
  const int height = header.height();

  Orientation orientation;
  if (header.get_typeof(VIPS_META_ORIENTATION) != 0) orientation.code = header.get_int(VIPS_META_ORIENTATION);
  Transform transform;
  if (bands == 3 && header.get_typeof(VIPS_META_ICC_NAME) != 0) {
    std::size_t icc_size = 0;
    const void* icc = header.get_blob(VIPS_META_ICC_NAME, &icc_size);
    if (!transform.open(icc, icc_size)) return std::nullopt;
  }

  const bool swaps = orientation.swaps();
  const int out_w = swaps ? height : width;
  const int out_h = swaps ? width : height;
  const double xres = swaps ? header.yres() : header.xres();
  const double yres = swaps ? header.xres() : header.yres();
  VipsImage* out = vips_image_new_memory();
  vips_image_init_fields(out, out_w, out_h, bands, VIPS_FORMAT_UCHAR, VIPS_CODING_NONE, interp, xres, yres);
  vips_image_pipelinev(out, VIPS_DEMAND_STYLE_THINSTRIP, nullptr);
  if (vips_image_write_prepare(out) != 0) {
    g_object_unref(out);
    vips_error_clear();
    return std::nullopt;
  }
  vips::VImage result(out);

  const bool plain = !transform.get() && !(orientation.code >= 2 && orientation.code <= 8);
  Decode job{data, size, width, height, bands, nullptr, 0, nullptr};
  bool ok;
  if (plain) {
    job.direct = static_cast<unsigned char*>(VIPS_IMAGE_ADDR(out, 0, 0));
    job.direct_stride = static_cast<std::size_t>(VIPS_IMAGE_SIZEOF_LINE(out));
    ok = run_decode(job);
  } else {
    // The colour transform costs more than the decode: several workers keep up with it; placing
    // alone needs fewer.
    const int hw = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const int workers = std::clamp(hw - 1, 1, transform.get() ? 4 : 2);
    const Destination dest{static_cast<unsigned char*>(VIPS_IMAGE_ADDR(out, 0, 0)),
                           static_cast<std::size_t>(VIPS_IMAGE_SIZEOF_LINE(out)),
                           bands,
                           width,
                           height,
                           orientation};
    StripWorkers strips(workers, workers + 2, static_cast<std::size_t>(kStripRows) * width * bands, dest,
                        transform.get());
    job.workers = &strips;
    ok = run_decode(job);
    strips.finish();
  }
  if (!ok) return std::nullopt;
  return result;
}

}  // namespace kavro
