#include "models/jpeg_measure.h"

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

namespace kavro {

namespace {

// ---- Packed coefficient store ---------------------------------------------------------------
//
// libjpeg's coefficient controller reaches the whole-image coefficient buffer only through the
// memory manager's virtual block arrays: request_virt_barray when it starts, then
// access_virt_barray for one iMCU row of blocks at a time, written and read back in the first
// pass, read in order in the output pass. The store takes over those two methods: it hands out
// one row group of raw blocks (the window) and packs the group when the controller moves on.

constexpr std::size_t kMaxPackedBlock = 8 + 64 * 2;  // coefficients of 8-bit samples fit 12 bits

struct VirtualBlocks {
  JDIMENSION blocks_per_row = 0;
  JDIMENSION rows = 0;
  JDIMENSION group_rows = 0;  // rows handed out at once (maxaccess)
  bool pre_zero = false;
  std::vector<std::unique_ptr<unsigned char[]>> packed;  // one per row group
  std::vector<std::uint32_t> packed_size;
  std::vector<JCOEF> window_coefs;  // group_rows x blocks_per_row blocks
  std::vector<JBLOCKROW> window;
  JDIMENSION window_group = 0;
  bool window_valid = false;
  bool window_dirty = false;
};

void put_varint(unsigned char*& out, unsigned v) {
  while (v >= 0x80) {
    *out++ = static_cast<unsigned char>(v | 0x80);
    v >>= 7;
  }
  *out++ = static_cast<unsigned char>(v);
}

unsigned get_varint(const unsigned char*& in) {
  unsigned v = 0;
  int shift = 0;
  unsigned char b;
  do {
    b = *in++;
    v |= static_cast<unsigned>(b & 0x7F) << shift;
    shift += 7;
  } while (b & 0x80);
  return v;
}

class Store {
 public:
  jvirt_barray_ptr request(JDIMENSION blocks_per_row, JDIMENSION rows, JDIMENSION max_access, bool pre_zero) {
    auto a = std::make_unique<VirtualBlocks>();
    a->blocks_per_row = blocks_per_row;
    a->rows = rows;
    a->group_rows = max_access;
    a->pre_zero = pre_zero;
    const JDIMENSION groups = (rows + max_access - 1) / max_access;
    a->packed.resize(groups);
    a->packed_size.assign(groups, 0);
    a->window_coefs.assign(static_cast<std::size_t>(blocks_per_row) * max_access * DCTSIZE2, 0);
    a->window.resize(max_access);
    for (JDIMENSION r = 0; r < max_access; ++r)
      a->window[r] = reinterpret_cast<JBLOCKROW>(
          &a->window_coefs[static_cast<std::size_t>(r) * blocks_per_row * DCTSIZE2]);
    blocks_total_ += static_cast<std::size_t>(blocks_per_row) * groups * max_access;
    arrays_.push_back(std::move(a));
    return reinterpret_cast<jvirt_barray_ptr>(arrays_.back().get());
  }

  // nullptr for an access the controller never makes (not a whole row group).
  JBLOCKARRAY access(jvirt_barray_ptr ptr, JDIMENSION start_row, JDIMENSION num_rows, bool writable) {
    VirtualBlocks& a = *reinterpret_cast<VirtualBlocks*>(ptr);
    if (start_row % a.group_rows != 0 || num_rows > a.group_rows ||
        start_row + num_rows > a.rows + a.group_rows)
      return nullptr;
    const JDIMENSION group = start_row / a.group_rows;
    if (group >= a.packed.size()) return nullptr;
    if (!a.window_valid || a.window_group != group) {
      if (a.window_valid && a.window_dirty) pack(a);
      unpack(a, group);
      a.window_group = group;
      a.window_valid = true;
      a.window_dirty = false;
    }
    if (writable) a.window_dirty = true;
    return a.window.data();
  }

  // The most the packed coefficients can come to: what is packed, plus every block not packed yet
  // at its largest.
  std::size_t packed_bound() const {
    return packed_bytes_ + (blocks_total_ - blocks_packed_) * kMaxPackedBlock;
  }

 private:
  void pack(VirtualBlocks& a) {
    const std::size_t blocks = a.window_coefs.size() / DCTSIZE2;
    scratch_.resize(blocks * kMaxPackedBlock);
    unsigned char* out = scratch_.data();
    for (std::size_t b = 0; b < blocks; ++b) {
      const JCOEF* c = &a.window_coefs[b * DCTSIZE2];
      std::uint64_t mask = 0;
      for (int k = 0; k < 64; ++k) mask |= static_cast<std::uint64_t>(c[k] != 0) << k;
      std::memcpy(out, &mask, 8);
      out += 8;
      for (std::uint64_t m = mask; m; m &= m - 1) {
        const int v = c[__builtin_ctzll(m)];
        put_varint(out, (static_cast<unsigned>(v) << 1) ^ static_cast<unsigned>(v >> 31));
      }
    }
    const std::size_t n = static_cast<std::size_t>(out - scratch_.data());
    auto packed = std::make_unique<unsigned char[]>(n);
    std::memcpy(packed.get(), scratch_.data(), n);
    if (!a.packed[a.window_group]) blocks_packed_ += blocks;
    packed_bytes_ += n;
    packed_bytes_ -= a.packed_size[a.window_group];
    a.packed[a.window_group] = std::move(packed);
    a.packed_size[a.window_group] = static_cast<std::uint32_t>(n);
  }

  void unpack(VirtualBlocks& a, JDIMENSION group) {
    const unsigned char* in = a.packed[group].get();
    if (!in) {
      // Never written: libjpeg promises zeros only when asked for them; the controller writes
      // every block before it reads one.
      if (a.pre_zero) std::fill(a.window_coefs.begin(), a.window_coefs.end(), JCOEF{0});
      return;
    }
    for (std::size_t b = 0; b < a.window_coefs.size(); b += DCTSIZE2) {
      JCOEF* block = &a.window_coefs[b];
      std::memset(block, 0, DCTSIZE2 * sizeof(JCOEF));
      std::uint64_t mask;
      std::memcpy(&mask, in, 8);
      in += 8;
      for (; mask; mask &= mask - 1) {
        const unsigned z = get_varint(in);
        block[__builtin_ctzll(mask)] =
            static_cast<JCOEF>(static_cast<int>(z >> 1) ^ -static_cast<int>(z & 1));
      }
    }
  }

  std::vector<std::unique_ptr<VirtualBlocks>> arrays_;
  std::vector<unsigned char> scratch_;
  std::size_t packed_bytes_ = 0;
  std::size_t blocks_total_ = 0;
  std::size_t blocks_packed_ = 0;
};

// ---- libjpeg glue ---------------------------------------------------------------------------

struct Context {
  jpeg_error_mgr err;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  Store* store;
  const std::function<void(std::size_t)>* memory_held;
  std::size_t row_buffers;
  const std::atomic<bool>* stop = nullptr;
  bool stopped = false;
  jpeg_progress_mgr progress{};
  // Handed to jpeg_write_coefficients, which keeps the pointer until the encoding ends.
  jvirt_barray_ptr arrays[MAX_COMPONENTS] = {};
};

// Memory reports are advice that can only lower a share: one that fails is simply not given.
void report_memory(const Context& ctx) noexcept {
  if (!ctx.memory_held || !*ctx.memory_held) return;
  try {
    (*ctx.memory_held)(ctx.store->packed_bound() + ctx.row_buffers);
  } catch (...) {
  }
}

// libjpeg's sample rows and the store's windows: one iMCU row of blocks per component and the
// colour-converted and downsampled rows.
std::size_t row_buffer_bytes(int width, int bands, Chroma subsampling) {
  const bool subsampled = bands == 3 && subsampling != Chroma::Full444;
  const std::size_t mcus_wide =
      static_cast<std::size_t>((width + (subsampled ? 15 : 7)) / (subsampled ? 16 : 8));
  return mcus_wide * (subsampled ? 6 : static_cast<std::size_t>(bands)) * sizeof(JBLOCK) +
         static_cast<std::size_t>(width) * static_cast<std::size_t>(bands) * 64 + (std::size_t{1} << 20);
}

Context* context_of(j_common_ptr cinfo) { return static_cast<Context*>(cinfo->client_data); }

void fail_exit(j_common_ptr cinfo) {
  Context* ctx = context_of(cinfo);
  (*cinfo->err->format_message)(cinfo, ctx->message);
  std::longjmp(ctx->jump, 1);
}

void no_output(j_common_ptr) {}

// The two memory-manager methods the store replaces. No C++ object is alive when they hand a
// failure to libjpeg's error exit (which jumps back into encode()).
jvirt_barray_ptr request_blocks(j_common_ptr cinfo, int, boolean pre_zero, JDIMENSION blocks_per_row,
                                JDIMENSION rows, JDIMENSION max_access) {
  jvirt_barray_ptr result = nullptr;
  try {
    result = context_of(cinfo)->store->request(blocks_per_row, rows, max_access, pre_zero);
  } catch (...) {
    result = nullptr;
  }
  if (!result) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 100);
  return result;
}

JBLOCKARRAY access_blocks(j_common_ptr cinfo, jvirt_barray_ptr ptr, JDIMENSION start_row, JDIMENSION num_rows,
                          boolean writable) {
  JBLOCKARRAY result = nullptr;
  bool out_of_memory = false;
  try {
    result = context_of(cinfo)->store->access(ptr, start_row, num_rows, writable);
  } catch (...) {
    out_of_memory = true;
  }
  if (out_of_memory) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 101);
  if (!result) ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
  return result;
}

struct CountingSink {
  jpeg_destination_mgr pub;
  std::size_t total = 0;
  // The bytes themselves, while they stay within `keep_limit`; dropped (and no longer kept) beyond it.
  std::vector<unsigned char>* keep = nullptr;
  std::size_t keep_limit = 0;
  JOCTET buffer[16384];

  void flush(std::size_t n) {
    total += n;
    if (!keep) return;
    if (total > keep_limit) {
      keep->clear();
      keep->shrink_to_fit();
      keep = nullptr;
      return;
    }
    keep->insert(keep->end(), buffer, buffer + n);
  }
};

void sink_init(j_compress_ptr cinfo) {
  auto* s = reinterpret_cast<CountingSink*>(cinfo->dest);
  s->pub.next_output_byte = s->buffer;
  s->pub.free_in_buffer = sizeof s->buffer;
}

boolean sink_empty(j_compress_ptr cinfo) {
  auto* s = reinterpret_cast<CountingSink*>(cinfo->dest);
  s->flush(sizeof s->buffer);
  s->pub.next_output_byte = s->buffer;
  s->pub.free_in_buffer = sizeof s->buffer;
  return TRUE;
}

void sink_term(j_compress_ptr cinfo) {
  auto* s = reinterpret_cast<CountingSink*>(cinfo->dest);
  s->flush(sizeof s->buffer - s->pub.free_in_buffer);
}

enum class Outcome { Packed, Stopped, Failed };

// The settings of encode_jpeg: the standard tables scaled by the quality, baseline, optimised
// coding, no JFIF marker, 2x2 luma sampling for 4:2:0 and none for 4:4:4.
void configure(jpeg_compress_struct& cinfo, int width, int height, int bands, int quality,
               Chroma subsampling) {
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = bands;
  cinfo.in_color_space = bands == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  cinfo.optimize_coding = TRUE;
  cinfo.write_JFIF_header = FALSE;
  if (bands == 3 && subsampling == Chroma::Full444) {
    for (int c = 0; c < 3; ++c) {
      cinfo.comp_info[c].h_samp_factor = 1;
      cinfo.comp_info[c].v_samp_factor = 1;
    }
  }
}

void start(jpeg_compress_struct& cinfo, CountingSink& sink) {
  jpeg_create_compress(&cinfo);
  cinfo.mem->request_virt_barray = request_blocks;
  cinfo.mem->access_virt_barray = access_blocks;
  sink.pub.init_destination = sink_init;
  sink.pub.empty_output_buffer = sink_empty;
  sink.pub.term_destination = sink_term;
  cinfo.dest = &sink.pub;
}

void prepare_errors(jpeg_compress_struct& cinfo, Context& ctx) {
  cinfo.err = jpeg_std_error(&ctx.err);
  ctx.err.error_exit = fail_exit;
  ctx.err.output_message = no_output;
  ctx.message[0] = '\0';
  cinfo.client_data = &ctx;  // kept by jpeg_create_compress
}

// Everything between setjmp and a longjmp is plain C state, so nothing needs unwinding. Runs the
// first pass (statistics, coefficients packed); `finish` then runs the output pass.
Outcome first_pass(jpeg_compress_struct& cinfo, const JpegPixels& px, int quality, Chroma subsampling,
                   const std::atomic<bool>* stop, CountingSink& sink, Context& ctx) {
  prepare_errors(cinfo, ctx);
  if (setjmp(ctx.jump)) return Outcome::Failed;
  start(cinfo, sink);
  configure(cinfo, px.width, px.height, px.bands, quality, subsampling);
  jpeg_start_compress(&cinfo, TRUE);
  // Eight reports over the first pass let a search start more work as the bound comes down.
  const JDIMENSION report_every = std::max<JDIMENSION>(16, (cinfo.image_height / 8 + 15) / 16 * 16);
  JDIMENSION next_report = report_every;
  JSAMPROW rows[16];
  while (cinfo.next_scanline < cinfo.image_height) {
    if (stop && stop->load(std::memory_order_relaxed)) return Outcome::Stopped;
    if (cinfo.next_scanline >= next_report) {
      report_memory(ctx);
      next_report += report_every;
    }
    JDIMENSION n = 0;
    for (; n < 16 && cinfo.next_scanline + n < cinfo.image_height; ++n)
      rows[n] = const_cast<JSAMPROW>(px.data + px.stride * (cinfo.next_scanline + n));
    jpeg_write_scanlines(&cinfo, rows, n);
  }
  return Outcome::Packed;
}

// ---- Coefficients quantised as libjpeg reads them ---------------------------------------------
//
// From an image's DCT no coefficient needs keeping: each time libjpeg's coefficient controller asks
// for a row group of blocks (once to choose the coding tables, once to write), the group is
// quantised afresh into a small window. So a measurement holds a row of blocks per component.

struct QuantisedComponent {
  const JpegDctPlane* plane = nullptr;
  JpegQuantizer quantizer;
  std::vector<JCOEF> window_coefs;  // v_samp rows of blocks
  std::vector<JBLOCKROW> window;
  long filled_row = -1;

  explicit QuantisedComponent(const JpegDctPlane& p)
      : plane(&p),
        window_coefs(static_cast<std::size_t>(p.v_samp) * static_cast<std::size_t>(p.blocks_wide + p.h_samp) *
                     DCTSIZE2),
        window(static_cast<std::size_t>(p.v_samp)) {
    for (std::size_t r = 0; r < window.size(); ++r)
      window[r] = reinterpret_cast<JBLOCKROW>(
          &window_coefs[r * static_cast<std::size_t>(p.blocks_wide + p.h_samp) * DCTSIZE2]);
  }

  JBLOCKARRAY rows_from(JDIMENSION start_row, JDIMENSION num_rows) {
    const auto v = static_cast<JDIMENSION>(plane->v_samp);
    if (start_row % v != 0 || num_rows > v) return nullptr;
    if (filled_row != static_cast<long>(start_row)) {
      for (JDIMENSION r = 0; r < v && static_cast<int>(start_row + r) < plane->blocks_high; ++r)
        for (int bx = 0; bx < plane->blocks_wide; ++bx)
          quantizer.quantize(plane->block(static_cast<int>(start_row + r), bx), window[r][bx]);
      filled_row = static_cast<long>(start_row);
    }
    return window.data();
  }
};

JBLOCKARRAY access_quantised(j_common_ptr cinfo, jvirt_barray_ptr ptr, JDIMENSION start_row,
                             JDIMENSION num_rows, boolean writable) {
  JBLOCKARRAY result = nullptr;
  if (!writable) result = reinterpret_cast<QuantisedComponent*>(ptr)->rows_from(start_row, num_rows);
  if (!result) ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
  return result;
}

// ---- Coding tables from counted symbols ----------------------------------------------------
//
// libjpeg chooses optimised tables in a pass of its own over all blocks. Here the symbols are
// counted directly from the quantised blocks, in libjpeg's coding order and with its dummy blocks
// (at 4:2:0 the luma blocks that round a row or column of MCUs up: the previous DC, no AC), and
// handed to libjpeg's own table builder; libjpeg then makes only the output pass. Equal counts
// give equal tables, so the bytes are those of its optimised coding.

// Exported by libjpeg beside its public interface (the optimised-coding table builder).
extern "C" void jpeg_gen_optimal_table(j_compress_ptr cinfo, JHUFF_TBL* htbl, long freq[]);

constexpr int kNaturalOrder[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                   12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                   35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                   58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// A mask over natural positions turned into one over zig-zag positions, a byte at a time.
struct ZigzagMasks {
  std::uint64_t of_byte[8][256];
  ZigzagMasks() {
    int zigzag_of[64];
    for (int i = 0; i < 64; ++i) zigzag_of[kNaturalOrder[i]] = i;
    for (int byte = 0; byte < 8; ++byte)
      for (int v = 0; v < 256; ++v) {
        std::uint64_t m = 0;
        for (int b = 0; b < 8; ++b)
          if (v & (1 << b)) m |= std::uint64_t{1} << zigzag_of[byte * 8 + b];
        of_byte[byte][v] = m;
      }
  }
  std::uint64_t operator()(std::uint64_t natural) const {
    std::uint64_t m = 0;
    for (int byte = 0; byte < 8; ++byte) m |= of_byte[byte][(natural >> (8 * byte)) & 0xFF];
    return m;
  }
};

inline int magnitude_bits(int v) {
  const unsigned a = static_cast<unsigned>(v < 0 ? -v : v);
  return a ? 32 - __builtin_clz(a) : 0;
}

struct SymbolCounts {
  long dc[2][257] = {};
  long ac[2][257] = {};
};

struct BlockCounter {
  const ZigzagMasks& zigzag;
  SymbolCounts& counts;
  int last_dc[3] = {0, 0, 0};

  void real(const QuantisedComponent& comp, int component, int table, int row, int column) {
    std::int16_t q[64];
    const std::uint64_t natural = comp.quantizer.quantize(comp.plane->block(row, column), q);
    dc(component, table, q[0]);
    long* ac = counts.ac[table];
    int previous = 0;
    for (std::uint64_t zz = zigzag(natural) & ~std::uint64_t{1}; zz; zz &= zz - 1) {
      const int position = __builtin_ctzll(zz);
      int run = position - previous - 1;
      for (; run > 15; run -= 16) ++ac[0xF0];
      ++ac[(run << 4) + magnitude_bits(q[kNaturalOrder[position]])];
      previous = position;
    }
    if (previous != 63) ++ac[0];  // end of block
  }
  void dummy(int table) {
    ++counts.dc[table][0];
    ++counts.ac[table][0];
  }
  void dc(int component, int table, int value) {
    ++counts.dc[table][magnitude_bits(value - last_dc[component])];
    last_dc[component] = value;
  }
};

// Counts every symbol of the scan; false once `stop` turned true.
bool count_symbols(const std::vector<QuantisedComponent>& comps, SymbolCounts& counts,
                   const std::atomic<bool>* stop) {
  static const ZigzagMasks zigzag;
  BlockCounter counter{zigzag, counts};
  const JpegDctPlane& first = *comps[0].plane;
  auto stopped = [stop] { return stop && stop->load(std::memory_order_relaxed); };
  if (comps.size() == 1 || first.h_samp == 1) {
    // One block a component per MCU: grey, or colour at 4:4:4.
    for (int row = 0; row < first.blocks_high; ++row) {
      if (stopped()) return false;
      for (int column = 0; column < first.blocks_wide; ++column)
        for (std::size_t c = 0; c < comps.size(); ++c)
          counter.real(comps[c], static_cast<int>(c), c == 0 ? 0 : 1, row, column);
    }
    return true;
  }
  // 4:2:0: four luma blocks (dummies past the luma's edge), then one Cb and one Cr.
  const JpegDctPlane& chroma = *comps[1].plane;
  for (int my = 0; my < chroma.blocks_high; ++my) {
    if (stopped()) return false;
    for (int mx = 0; mx < chroma.blocks_wide; ++mx) {
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
          const int row = 2 * my + dy, column = 2 * mx + dx;
          if (row < first.blocks_high && column < first.blocks_wide)
            counter.real(comps[0], 0, 0, row, column);
          else counter.dummy(0);
        }
      counter.real(comps[1], 1, 1, my, mx);
      counter.real(comps[2], 2, 1, my, mx);
    }
  }
  return true;
}

// The image's DCT, quantised at `quality` by the very tables libjpeg writes, handed to libjpeg to
// code with tables made from the counted symbols. `components` holds one entry per plane.
Outcome quantised_pass(jpeg_compress_struct& cinfo, const JpegDct& dct, int quality,
                       std::vector<QuantisedComponent>& components, SymbolCounts& counts,
                       const std::atomic<bool>* stop, CountingSink& sink, Context& ctx) {
  prepare_errors(cinfo, ctx);
  if (setjmp(ctx.jump)) return Outcome::Failed;
  start(cinfo, sink);
  cinfo.mem->access_virt_barray = access_quantised;
  configure(cinfo, dct.width, dct.height, dct.bands, quality, dct.subsampling);
  for (std::size_t c = 0; c < components.size(); ++c) {
    components[c].quantizer = JpegQuantizer(cinfo.quant_tbl_ptrs[cinfo.comp_info[c].quant_tbl_no]->quantval);
    ctx.arrays[c] = reinterpret_cast<jvirt_barray_ptr>(&components[c]);
  }
  if (!count_symbols(components, counts, stop)) return Outcome::Stopped;
  for (int t = 0; t < (components.size() == 1 ? 1 : 2); ++t) {
    jpeg_gen_optimal_table(&cinfo, cinfo.dc_huff_tbl_ptrs[t], counts.dc[t]);
    jpeg_gen_optimal_table(&cinfo, cinfo.ac_huff_tbl_ptrs[t], counts.ac[t]);
  }
  cinfo.optimize_coding = FALSE;
  jpeg_write_coefficients(&cinfo, ctx.arrays);
  return Outcome::Packed;
}

// libjpeg's progress hook, called every row of MCUs in each pass: the way out of a stopped pass.
void stop_check(j_common_ptr cinfo) {
  Context* ctx = context_of(cinfo);
  if (ctx->stop && ctx->stop->load(std::memory_order_relaxed)) {
    ctx->stopped = true;
    std::longjmp(ctx->jump, 1);
  }
}

bool finish(jpeg_compress_struct& cinfo, Context& ctx) {
  if (setjmp(ctx.jump)) return false;
  jpeg_finish_compress(&cinfo);
  return true;
}

// Both ways to a length: the first pass over pixels or over quantised coefficients, then the
// output pass, with the kept bytes and the outcome sorted out.
template <typename FirstPass>
std::optional<std::size_t> encoded_length(int width, int bands, Chroma subsampling,
                                          const std::atomic<bool>* stop,
                                          const std::function<void(std::size_t)>& memory_held,
                                          std::vector<unsigned char>* kept, std::size_t keep_at_most,
                                          const FirstPass& first) {
  Store store;
  CountingSink sink;
  if (kept) {
    kept->clear();
    sink.keep = kept;
    sink.keep_limit = keep_at_most;
  }
  Context ctx;
  ctx.store = &store;
  ctx.memory_held = &memory_held;
  ctx.row_buffers = row_buffer_bytes(width, bands, subsampling);
  ctx.stop = stop;
  jpeg_compress_struct cinfo;
  std::memset(&cinfo, 0, sizeof cinfo);
  Outcome outcome = first(cinfo, sink, ctx);
  if (outcome == Outcome::Packed) {
    report_memory(ctx);
    if (stop) {
      ctx.progress.progress_monitor = stop_check;
      cinfo.progress = &ctx.progress;
    }
    if (stop && stop->load()) outcome = Outcome::Stopped;
    else if (!finish(cinfo, ctx)) outcome = ctx.stopped ? Outcome::Stopped : Outcome::Failed;
  }
  jpeg_destroy_compress(&cinfo);
  if (kept && (outcome != Outcome::Packed || !sink.keep)) kept->clear();
  switch (outcome) {
    case Outcome::Packed: return sink.total;
    case Outcome::Stopped: return std::nullopt;
    case Outcome::Failed: break;
  }
  throw std::runtime_error(std::string("jpeg: ") + ctx.message);
}

}  // namespace

std::optional<std::size_t> jpeg_encoded_length(const JpegPixels& pixels, int quality, Chroma subsampling,
                                               const std::atomic<bool>* stop,
                                               const std::function<void(std::size_t)>& memory_held,
                                               std::vector<unsigned char>* kept, std::size_t keep_at_most) {
  if (pixels.bands != 1 && pixels.bands != 3) throw std::invalid_argument("JPEG needs 1 or 3 bands");
  if (pixels.width <= 0 || pixels.height <= 0 || !pixels.data)
    throw std::invalid_argument("no pixels to encode");
  return encoded_length(pixels.width, pixels.bands, subsampling, stop, memory_held, kept, keep_at_most,
                        [&](jpeg_compress_struct& cinfo, CountingSink& sink, Context& ctx) {
                          return first_pass(cinfo, pixels, quality, subsampling, stop, sink, ctx);
                        });
}

std::optional<std::size_t> jpeg_encoded_length(const JpegDct& dct, int quality, const std::atomic<bool>* stop,
                                               const std::function<void(std::size_t)>& memory_held,
                                               std::vector<unsigned char>* kept, std::size_t keep_at_most) {
  if (dct.planes.empty() || dct.planes.size() > MAX_COMPONENTS)
    throw std::invalid_argument("no coefficients to encode");
  std::vector<QuantisedComponent> components(dct.planes.begin(), dct.planes.end());
  auto counts = std::make_unique<SymbolCounts>();
  return encoded_length(dct.width, dct.bands, dct.subsampling, stop, memory_held, kept, keep_at_most,
                        [&](jpeg_compress_struct& cinfo, CountingSink& sink, Context& ctx) {
                          return quantised_pass(cinfo, dct, quality, components, *counts, stop, sink, ctx);
                        });
}

std::size_t jpeg_encoding_memory(int width, int height, int bands, Chroma subsampling) {
  const bool sub = bands == 3 && subsampling != Chroma::Full444;
  const int mcu = sub ? 16 : 8;
  const std::size_t mcus_wide = static_cast<std::size_t>((width + mcu - 1) / mcu);
  const std::size_t mcus_high = static_cast<std::size_t>((height + mcu - 1) / mcu);
  const std::size_t luma_blocks = mcus_wide * mcus_high * (sub ? 4 : 1);
  const std::size_t chroma_blocks = bands == 3 ? 2 * mcus_wide * mcus_high : 0;
  return (luma_blocks + chroma_blocks) * kMaxPackedBlock + row_buffer_bytes(width, bands, subsampling);
}

std::size_t jpeg_dct_encoding_memory(int width, int bands, Chroma subsampling) {
  return row_buffer_bytes(width, bands, subsampling);
}

}  // namespace kavro
