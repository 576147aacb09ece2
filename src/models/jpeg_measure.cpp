#include "models/jpeg_measure.h"

#include <csetjmp>
#include <cstdio>
#include <stdexcept>
#include <string>

#include <jpeglib.h>

namespace kavro {

namespace {

struct Failure {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void fail_exit(j_common_ptr cinfo) {
  auto* f = reinterpret_cast<Failure*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, f->message);
  std::longjmp(f->jump, 1);
}

void no_output(j_common_ptr) {}

struct CountingSink {
  jpeg_destination_mgr pub;
  std::size_t total = 0;
  JOCTET buffer[16384];
};

void sink_init(j_compress_ptr cinfo) {
  auto* s = reinterpret_cast<CountingSink*>(cinfo->dest);
  s->pub.next_output_byte = s->buffer;
  s->pub.free_in_buffer = sizeof s->buffer;
}

boolean sink_empty(j_compress_ptr cinfo) {
  auto* s = reinterpret_cast<CountingSink*>(cinfo->dest);
  s->total += sizeof s->buffer;
  s->pub.next_output_byte = s->buffer;
  s->pub.free_in_buffer = sizeof s->buffer;
  return TRUE;
}

void sink_term(j_compress_ptr cinfo) {
  auto* s = reinterpret_cast<CountingSink*>(cinfo->dest);
  s->total += sizeof s->buffer - s->pub.free_in_buffer;
}

enum class Outcome { Finished, Stopped, Failed };

// Everything between setjmp and the possible longjmp is plain C state, so nothing needs unwinding.
Outcome encode(const JpegPixels& px, int quality, int subsampling, const std::atomic<bool>* stop,
               CountingSink& sink, Failure& failure) {
  jpeg_compress_struct cinfo;
  cinfo.err = jpeg_std_error(&failure.pub);
  failure.pub.error_exit = fail_exit;
  failure.pub.output_message = no_output;
  failure.message[0] = '\0';
  if (setjmp(failure.jump)) {
    jpeg_destroy_compress(&cinfo);
    return Outcome::Failed;
  }
  jpeg_create_compress(&cinfo);
  sink.pub.init_destination = sink_init;
  sink.pub.empty_output_buffer = sink_empty;
  sink.pub.term_destination = sink_term;
  cinfo.dest = &sink.pub;
  cinfo.image_width = static_cast<JDIMENSION>(px.width);
  cinfo.image_height = static_cast<JDIMENSION>(px.height);
  cinfo.input_components = px.bands;
  cinfo.in_color_space = px.bands == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  cinfo.optimize_coding = TRUE;
  cinfo.write_JFIF_header = FALSE;
  if (px.bands == 3 && subsampling == 0) {
    for (int c = 0; c < 3; ++c) {
      cinfo.comp_info[c].h_samp_factor = 1;
      cinfo.comp_info[c].v_samp_factor = 1;
    }
  }
  jpeg_start_compress(&cinfo, TRUE);
  JSAMPROW rows[16];
  while (cinfo.next_scanline < cinfo.image_height) {
    if (stop && stop->load(std::memory_order_relaxed)) {
      jpeg_destroy_compress(&cinfo);
      return Outcome::Stopped;
    }
    JDIMENSION n = 0;
    for (; n < 16 && cinfo.next_scanline + n < cinfo.image_height; ++n)
      rows[n] = const_cast<JSAMPROW>(px.data + px.stride * (cinfo.next_scanline + n));
    jpeg_write_scanlines(&cinfo, rows, n);
  }
  // The output pass runs inside finish; it is not split, so a stop lands before it or after it.
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return Outcome::Finished;
}

}  // namespace

std::optional<std::size_t> jpeg_encoded_length(const JpegPixels& pixels, int quality, int subsampling,
                                               const std::atomic<bool>* stop) {
  if (pixels.bands != 1 && pixels.bands != 3) throw std::invalid_argument("JPEG needs 1 or 3 bands");
  if (pixels.width <= 0 || pixels.height <= 0 || !pixels.data) throw std::invalid_argument("no pixels to encode");
  CountingSink sink;
  Failure failure;
  switch (encode(pixels, quality, subsampling, stop, sink, failure)) {
    case Outcome::Finished: return sink.total;
    case Outcome::Stopped: return std::nullopt;
    case Outcome::Failed: break;
  }
  throw std::runtime_error(std::string("jpeg: ") + failure.message);
}

std::size_t jpeg_encoding_memory(int width, int height, int bands, int subsampling) {
  const bool sub = bands == 3 && subsampling != 0;
  const int mcu = sub ? 16 : 8;
  const std::size_t mcus_wide = static_cast<std::size_t>((width + mcu - 1) / mcu);
  const std::size_t mcus_high = static_cast<std::size_t>((height + mcu - 1) / mcu);
  const std::size_t luma_blocks = mcus_wide * mcus_high * (sub ? 4 : 1);
  const std::size_t chroma_blocks = bands == 3 ? 2 * mcus_wide * mcus_high : 0;
  return (luma_blocks + chroma_blocks) * 64 * sizeof(JCOEF);
}

}  // namespace kavro
