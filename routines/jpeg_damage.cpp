// JPEG damage. The codec runs on the reduced image, in four bands that up to
// four workers encode and decode at once. The decoder's inverse DCT is
// replaced after jpeg_start_decompress by our own integer 8x8 transform with
// 64-bit products, which dequantises each block, hands it to the block hook
// and then transforms it; the library's own transform keeps 16-bit
// multipliers that large quantisation gains overflow.
//
// libjpeg reports fatal errors through its error manager: ours formats the
// message and jumps back to the band, which cleans up and fails; nothing
// unwinds through the library's frames.
#include "routines/jpeg_damage.h"

#include <algorithm>
#include <csetjmp>
#include <cstring>

#include <jpegint.h>

#include "evaluator/image_eval.h"
#include "evaluator/image_node_frame.h"
#include "evaluator/raster.h"
#include "evaluator/render_context.h"
#include "language/user_abort.h"
#include "nodefuns/kernel_decls.h"
#include "runtime/abort.h"
#include "runtime/errors.h"
#include "runtime/memory.h"
#include "runtime/numeric.h"
#include "runtime/random.h"
#include "runtime/runner.h"

// Settings shared by one run of the node. jpeg_damage_3 fills them completely before it starts the
// workers, and the workers then read them without a lock, so nothing may write here while a pass
// runs. The band pass takes the quality and the table scales from here, and
// jpeg_damage_block_errors reads this global directly, not the pointer that jpeg_damage_decode
// receives.
jpeg_damage_params_t jpeg_damage_params;

namespace {

// Maps the low 30 bits of a hash to [0, 1). The result never reaches 1, so (int)(L * unit(h))
// stays within 0 to L - 1 for a positive L.
inline double unit(uint32_t h) { return (double)(h & 0x3fffffffu) * (1.0 / 1073741824.0); }

// The most coefficient errors one block takes.
constexpr int kMaxErrorsPerBlock = 1024;

// --- Errors -----------------------------------------------------------------

struct damage_error_mgr {
  // Must stay the first member: the library knows just this part through cinfo->err, and the
  // callbacks cast that pointer back to the whole struct.
  jpeg_error_mgr pub;
  jmp_buf back;
  char *message;
  size_t message_size;
  int out_of_memory;  // the compressed buffer could not grow
  long wanted;        // its size then
};

// The library expects error_exit not to return, so this ends in the jump. The text goes through a
// local buffer of the size format_message requires, and snprintf then cuts it to whatever room the
// caller gave.
void damage_error_exit(j_common_ptr cinfo) {
  auto *e = reinterpret_cast<damage_error_mgr *>(cinfo->err);
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  if (e->message && e->message_size) snprintf(e->message, e->message_size, "%s", text);
  longjmp(e->back, 1);
}

// The decoder's warnings (corrupt data it gets past) go to the diagnostic
// level; the encoder's (tables too coarse for baseline at low qualities) are
// what this effect asks for and are dropped.
void damage_output_message(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  Q_error(1, "JPEG damage: %s\n", text);
}

// Installs the two callbacks over the library's defaults, so jpeg_std_error has to come first. The
// message starts out empty, so a caller that prints it after a failure without text gets an empty
// string and not stale bytes.
void set_up_errors(damage_error_mgr *e, char *message, size_t message_size) {
  jpeg_std_error(&e->pub);
  e->pub.error_exit = damage_error_exit;
  e->pub.output_message = damage_output_message;
  e->message = message;
  e->message_size = message_size;
  e->out_of_memory = 0;
  e->wanted = 0;
  if (message && message_size) message[0] = '\0';
}

// --- In-memory destination ---------------------------------------------------

struct mem_dest {
  // First member for the same reason as in the error manager: cinfo->dest is cast back to
  // mem_dest.
  jpeg_destination_mgr pub;
  // The next three point at locals of jpeg_damage_encode. This struct lives in the library's pool
  // and goes away with jpeg_destroy_compress, while the bytes and their length must outlive it.
  unsigned char **buffer;
  int32_t *size;
  int32_t *length;
  // Start of the 4096-byte chunk now being filled, kept as an offset because growing the buffer
  // may move it.
  int32_t offset;
};

// Memory that runs out inside the library jumps back to the band, which
// frees what it has and reports (nothing unwinds through the library).
[[noreturn]] void dest_out_of_memory(j_compress_ptr cinfo, long want) {
  auto *e = reinterpret_cast<damage_error_mgr *>(cinfo->err);
  e->out_of_memory = 1;
  e->wanted = want;
  longjmp(e->back, 1);
}

// Run by jpeg_start_compress. Until mem_dest_term, *length counts full chunks alone; the part used
// in the current chunk is known just from free_in_buffer.
void mem_dest_init(j_compress_ptr cinfo) {
  auto *d = reinterpret_cast<mem_dest *>(cinfo->dest);
  *d->buffer = static_cast<unsigned char *>(realloc_check_fun(nullptr, 0, 4096));
  if (!*d->buffer) dest_out_of_memory(cinfo, 4096);
  *d->size = 4096;
  *d->length = 0;
  d->offset = 0;
  d->pub.next_output_byte = *d->buffer;
  d->pub.free_in_buffer = 4096;
}

// The library calls this when the chunk is full, and the whole chunk counts as written whatever
// free_in_buffer says. The write pointer is rebuilt from the new base since the block may have
// moved.
boolean mem_dest_empty(j_compress_ptr cinfo) {
  auto *d = reinterpret_cast<mem_dest *>(cinfo->dest);
  const int64_t want = (int64_t)*d->size + 4096;
  // The size is computed in 64 bits and refused above INT32_MAX, as the allocator takes an int.
  // *d->buffer is replaced after the null check, so on failure the slot still holds the earlier
  // pointer for the band's clean-up.
  void *grown = want <= INT32_MAX ? realloc_check_fun(*d->buffer, 0, (int)want) : nullptr;
  if (!grown) dest_out_of_memory(cinfo, (long)want);
  *d->buffer = static_cast<unsigned char *>(grown);
  *d->size += 4096;
  *d->length += 4096;
  d->offset += 4096;
  d->pub.next_output_byte = *d->buffer + d->offset;
  d->pub.free_in_buffer = 4096;
  return TRUE;
}

// Adds the used part of the last chunk. A stream of 10000 bytes has filled two chunks (8192) and
// leaves 2288 bytes free in the third, so 4096 - 2288 = 1808 brings the length to 10000.
void mem_dest_term(j_compress_ptr cinfo) {
  auto *d = reinterpret_cast<mem_dest *>(cinfo->dest);
  *d->length += 4096 - (int32_t)d->pub.free_in_buffer;
}

// --- In-memory source --------------------------------------------------------

struct mem_source {
  jpeg_source_mgr pub;
  const unsigned char *buffer;
  int32_t length;
  // True until the first fill; it tells mem_source_fill whether to hand out the stream or the end
  // marker.
  int32_t start_of_file;
};

const JOCTET end_of_image[2] = {0xFF, JPEG_EOI};

void mem_source_init(j_decompress_ptr cinfo) {
  reinterpret_cast<mem_source *>(cinfo->src)->start_of_file = TRUE;
}

// The whole stream on the first request; an end-of-image marker on any
// later one (a truncated stream), so the decoder ends instead of reading the
// stream again.
boolean mem_source_fill(j_decompress_ptr cinfo) {
  auto *s = reinterpret_cast<mem_source *>(cinfo->src);
  if (s->start_of_file && s->length > 0) {
    s->pub.next_input_byte = s->buffer;
    s->pub.bytes_in_buffer = (size_t)s->length;
  } else {
    s->pub.next_input_byte = end_of_image;
    s->pub.bytes_in_buffer = 2;
  }
  s->start_of_file = FALSE;
  return TRUE;
}

// Skipping never runs past what the buffer holds.
void mem_source_skip(j_decompress_ptr cinfo, long count) {
  auto *s = reinterpret_cast<mem_source *>(cinfo->src);
  if (count <= 0) return;
  if ((size_t)count > s->pub.bytes_in_buffer) count = (long)s->pub.bytes_in_buffer;
  s->pub.next_input_byte += count;
  s->pub.bytes_in_buffer -= (size_t)count;
}

void mem_source_term(j_decompress_ptr) {}

// --- Inverse DCT -------------------------------------------------------------

// The accurate integer transform (separable, 13 fraction bits in the
// constants, 2 extra bits between the passes), in 64-bit arithmetic, with
// the result clamped to the sample range.
constexpr int kConstBits = 13;
// Extra precision carried from the column pass to the row pass: the workspace holds values times
// 4, and the row pass shifts these two bits out again.
constexpr int kPass1Bits = 2;
// Each constant is the decimal in its name times 8192, rounded: 0.541196100 * 8192 = 4433.48 gives
// 4433.
constexpr int64_t F0_298631336 = 2446, F0_390180644 = 3196, F0_541196100 = 4433, F0_765366865 = 6270,
                  F0_899976223 = 7373, F1_175875602 = 9633, F1_501321110 = 12299, F1_847759065 = 15137,
                  F1_961570560 = 16069, F2_053119869 = 16819, F2_562915447 = 20995, F3_072711026 = 25172;

// Shifts right by n with rounding, by adding half a unit first: descale(5, 1) = 6 >> 1 = 3. n must
// be at least 1.
inline int64_t descale(int64_t x, int n) { return (x + ((int64_t)1 << (n - 1))) >> n; }

// One 8-point transform of in[0], in[step], ..., in[7 * step] into out0..7.
struct Butterfly {
  // t10 to t13 hold the even part and t0 to t3 the odd part, both scaled by 2^13. The caller forms
  // output k as a sum and output 7 - k as the difference of the same pair: t10 with t3, t11 with
  // t2, t12 with t1, t13 with t0.
  int64_t t10, t11, t12, t13, t0, t1, t2, t3;
};
inline Butterfly butterfly(const int64_t *v) {
  Butterfly b;
  // Even part.
  int64_t z2 = v[2], z3 = v[6];
  int64_t z1 = (z2 + z3) * F0_541196100;
  int64_t tmp2 = z1 + z3 * -F1_847759065;
  int64_t tmp3 = z1 + z2 * F0_765366865;
  int64_t tmp0 = (v[0] + v[4]) * ((int64_t)1 << kConstBits);
  int64_t tmp1 = (v[0] - v[4]) * ((int64_t)1 << kConstBits);
  b.t10 = tmp0 + tmp3;
  b.t13 = tmp0 - tmp3;
  b.t11 = tmp1 + tmp2;
  b.t12 = tmp1 - tmp2;
  // Odd part.
  tmp0 = v[7];
  tmp1 = v[5];
  tmp2 = v[3];
  tmp3 = v[1];
  z1 = tmp0 + tmp3;
  z2 = tmp1 + tmp2;
  z3 = tmp0 + tmp2;
  int64_t z4 = tmp1 + tmp3;
  const int64_t z5 = (z3 + z4) * F1_175875602;
  tmp0 *= F0_298631336;
  tmp1 *= F2_053119869;
  tmp2 *= F3_072711026;
  tmp3 *= F1_501321110;
  z1 *= -F0_899976223;
  z2 *= -F2_562915447;
  z3 = z3 * -F1_961570560 + z5;
  z4 = z4 * -F0_390180644 + z5;
  b.t0 = tmp0 + z1 + z3;
  b.t1 = tmp1 + z2 + z4;
  b.t2 = tmp2 + z2 + z3;
  b.t3 = tmp3 + z1 + z4;
  return b;
}

// Columns first into ws, then rows into the output, which needs eight row pointers and eight
// samples from output_col on. A block with DC 16 and nothing else gives 64 down column 0, then (64
// + 16) >> 5 = 2 in each row, and 2 + 128 = 130 for all 64 samples.
void idct_8x8(const int32_t *c, JSAMPARRAY output_buf, JDIMENSION output_col) {
  int64_t ws[64];
  for (int col = 0; col < 8; col++) {
    int64_t v[8];
    bool ac = false;
    for (int k = 0; k < 8; k++) {
      v[k] = c[k * 8 + col];
      if (k && v[k]) ac = true;
    }
    // With no AC term the full path would give v[0] * 8192 descaled by 11 bits, exactly v[0] * 4,
    // so the shortcut changes speed and not the result.
    if (!ac) {
      const int64_t dc = v[0] * (1 << kPass1Bits);
      for (int k = 0; k < 8; k++) ws[k * 8 + col] = dc;
      continue;
    }
    const Butterfly b = butterfly(v);
    const int n = kConstBits - kPass1Bits;
    ws[0 * 8 + col] = descale(b.t10 + b.t3, n);
    ws[7 * 8 + col] = descale(b.t10 - b.t3, n);
    ws[1 * 8 + col] = descale(b.t11 + b.t2, n);
    ws[6 * 8 + col] = descale(b.t11 - b.t2, n);
    ws[2 * 8 + col] = descale(b.t12 + b.t1, n);
    ws[5 * 8 + col] = descale(b.t12 - b.t1, n);
    ws[3 * 8 + col] = descale(b.t13 + b.t0, n);
    ws[4 * 8 + col] = descale(b.t13 - b.t0, n);
  }
  // The level shift and the clamp happen in 64 bits before the narrowing, so coefficients far out
  // of range end at 0 or 255 and do not wrap round.
  auto sample = [](int64_t x) -> JSAMPLE {
    x += CENTERJSAMPLE;
    return (JSAMPLE)(x < 0 ? 0 : x > MAXJSAMPLE ? MAXJSAMPLE : x);
  };
  for (int row = 0; row < 8; row++) {
    const int64_t *v = ws + row * 8;
    JSAMPROW out = output_buf[row] + output_col;
    if (!v[1] && !v[2] && !v[3] && !v[4] && !v[5] && !v[6] && !v[7]) {
      const JSAMPLE s = sample(descale(v[0], kPass1Bits + 3));
      for (int k = 0; k < 8; k++) out[k] = s;
      continue;
    }
    const Butterfly b = butterfly(v);
    // Removes the constants' 13 bits and the 2 bits kept by the first pass, plus 3 more for the
    // division by 8 that the two-dimensional transform needs.
    const int n = kConstBits + kPass1Bits + 3;
    out[0] = sample(descale(b.t10 + b.t3, n));
    out[7] = sample(descale(b.t10 - b.t3, n));
    out[1] = sample(descale(b.t11 + b.t2, n));
    out[6] = sample(descale(b.t11 - b.t2, n));
    out[2] = sample(descale(b.t12 + b.t1, n));
    out[5] = sample(descale(b.t12 - b.t1, n));
    out[3] = sample(descale(b.t13 + b.t0, n));
    out[4] = sample(descale(b.t13 - b.t0, n));
  }
}

// Dequantise, let the hook change the block, transform.
void damage_inverse_dct(j_decompress_ptr cinfo, jpeg_component_info *compptr, JCOEFPTR coef_block,
                        JSAMPARRAY output_buf, JDIMENSION output_col) {
  int32_t c[64];
  const JQUANT_TBL *q = compptr->quant_table;
  // The table was already rescaled by jpeg_damage_decode, so the hook sees final coefficient
  // values and its errors are not multiplied by the quantiser afterwards. A component without a
  // table is taken with a step of 1.
  for (int k = 0; k < 64; k++) c[k] = (int32_t)coef_block[k] * (int32_t)(q ? q->quantval[k] : 1);
  auto *state = static_cast<jpeg_block_hook_state *>(cinfo->client_data);
  if (state && state->block_hook) state->block_hook(c, cinfo);
  idct_8x8(c, output_buf, output_col);
}

// --- The node's run ------------------------------------------------------------

struct DamageRun {
  int16_t **planes;
  int bx, by, nx, ny, W, H, bh;
  unsigned char *rgb;
  int failed[4];        // a band's codec error
  long out_of_memory;   // the size a band could not get, or 0
};
// The job that the three worker passes share. jpeg_damage_3 fills it before the first pass; during
// a pass the workers write to separate rows or separate entries of failed, so no lock is needed.
DamageRun run;

// First pass: takes the top left pixel of each bx x by block, without averaging, and stores it as
// one RGB pixel. As nx and ny are rounded up from the image size, the sampled position stays
// inside the image.
int forked_jpeg_damage_shrink() {
  int first = 0, count = 0;
  get_processor_chunk(run.ny, &first, &count);
  for (int y = first; y < first + count; y++) {
    const int64_t row = (int64_t)y * run.by * run.W;
    unsigned char *out = run.rgb + (int64_t)y * run.nx * 3;
    for (int x = 0; x < run.nx; x++)
      for (int c = 0; c < 3; c++) {
        // Drops four bits to reach 8-bit samples, then clamps: 4095 gives 255, 4096 gives 256 and
        // is held at 255, and negative samples become 0.
        const int v = run.planes[c][row + (int64_t)x * run.bx] >> 4;
        out[x * 3 + c] = (unsigned char)(v < 0 ? 0 : v > 255 ? 255 : v);
      }
  }
  return 0;
}

// Second pass: encodes each band to memory and decodes it back over the same rows. The encoder has
// finished with those rows before the decoder writes them. Hook state and counter belong to the
// band, so the result does not depend on how many workers share the four bands.
int forked_jpeg_damage_bands() {
  int first = 0, count = 0;
  get_processor_chunk(4, &first, &count);
  for (int band = first; band < first + count; band++) {
    int row0 = 0, rows = 0;
    jpeg_damage_band_rows(run.ny, band, &row0, &rows);
    // Small images leave some bands empty, and the codec does not accept an image without rows.
    if (rows <= 0) continue;
    unsigned char *rgb = run.rgb + (int64_t)row0 * run.nx * 3;
    unsigned char *data = nullptr;
    int length = 0;
    char message[JMSG_LENGTH_MAX];
    if (jpeg_damage_encode(rgb, run.nx, rows, jpeg_damage_params.quality, &data, &length, message,
                           sizeof message)) {
      Q_error(8, "JPEG damage: %s", message);
      run.failed[band] = 1;
      continue;
    }
    const jpeg_damage_params_t &p = jpeg_damage_params;
    // Without any possible error the hook is left out, but the decode still applies the table
    // scaling.
    const bool damage = p.run_start_probability > 0.0f && p.error_amp > 0.0f && p.errors_per_block > 0.0f;
    // Gives each band its own range of block counters, sized for three full-resolution components:
    // nx = 640 and bh = 120 give 230400 >> 6 = 3600, so band 2 starts at 7200. The unsigned
    // product wraps without undefined behaviour.
    const int32_t base = (int32_t)((uint32_t)(((int64_t)run.nx * run.bh * 3) >> 6) * (uint32_t)band);
    const int status = jpeg_damage_decode(data, length, rgb, run.nx, rows, &p,
                                          damage ? jpeg_damage_block_errors : nullptr, base, message,
                                          sizeof message);
    free_check_fun(data, 0, 0);
    if (status) {
      Q_error(8, "JPEG damage: %s", message);
      run.failed[band] = 1;
    }
  }
  return 0;
}

// Third pass: fills the first row of each block from the reduced image, then copies that row down.
// Blocks cover separate image rows, so workers do not overlap.
int forked_jpeg_damage_expand() {
  int first = 0, count = 0;
  get_processor_chunk(run.ny, &first, &count);
  for (int i = first; i < first + count; i++) {
    const int y = i * run.by;
    if (y >= run.H) break;
    const unsigned char *in = run.rgb + (int64_t)i * run.nx * 3;
    for (int c = 0; c < 3; c++) {
      int16_t *row = run.planes[c] + (int64_t)y * run.W;
      for (int bxi = 0; bxi < run.nx; bxi++) {
        const int x0 = bxi * run.bx;
        // The last column takes what remains: W = 10 and bx = 4 give nx = 3 and a last span of 10
        // - 8 = 2.
        const int span = bxi + 1 < run.nx ? run.bx : run.W - run.bx * (run.nx - 1);
        const int16_t v = (int16_t)(in[bxi * 3 + c] << 4);
        for (int x = 0; x < span && x0 + x < run.W; x++) row[x0 + x] = v;
      }
      // The last block row may be cut off by the image: H = 10, by = 4 and i = 2 leave min(3, 1) =
      // 1 copy, which fills row 9.
      const int copies = std::min(run.by - 1, run.H - run.by * i - 1);
      for (int k = 1; k <= copies; k++) memcpy(row + (int64_t)k * run.W, row, sizeof(int16_t) * (size_t)run.W);
    }
  }
  return 0;
}

// Frees the reduced image on every way out.
struct RgbBuffer {
  unsigned char *data = nullptr;
  ~RgbBuffer() {
    if (data) free_check_fun(data, 0, 0);
    run.rgb = nullptr;
  }
};

}  // namespace

// Turns a fix, with 4096 as 100 percent, into a whole number from 0 to 100, rounding to nearest:
// 2048 gives 50.5, cut to 50.
int32_t jpeg_damage_quality(fix quality) {
  const double q = (double)((float)quality * 0.0244140625f) + 0.5;
  if (!(q > 0.0)) return 0;
  return q >= 100.0 ? 100 : (int32_t)q;
}

// Rescales one table in place, with k as row * 8 + column. The DC step at k = 0 is left alone,
// which keeps the mean level. h carries the directional scale, D the scale for the frequency ring
// m, and F is the blend weight chosen for table 0 or the other one.
void jpeg_damage_scale_quant_table(uint16_t *quantval, int table, const jpeg_damage_params_t *p) {
  const float F = table == 0 ? p->chroma_luma[0] : p->chroma_luma[1];
  for (int k = 1; k < 64; k++) {
    const int u = k % 8, v = k / 8, m = u > v ? u : v;
    float h;
    if (u > 0) {
      h = p->scale_xy_freqs[0];
      // A scale above 1 is weighted by direction: the weight is 1 on the horizontal axis and 0 on
      // and below the diagonal, so u = 4, v = 1 gives 0.75. A scale of 1 or less applies in full
      // to every entry with u > 0. The vertical scale works the same way with u and v exchanged.
      if (h > 1.0f) h = finterp(1.0f, p->scale_xy_freqs[0], (float)(u - v > 0 ? u - v : 0) / (float)u);
    } else {
      h = 1.0f;
    }
    if (v > 0) {
      if (p->scale_xy_freqs[1] > 1.0f)
        h *= finterp(1.0f, p->scale_xy_freqs[1], (float)(v - u > 0 ? v - u : 0) / (float)v);
      else
        h *= p->scale_xy_freqs[1];
    }
    float D;
    if (m <= 3)
      D = frescale((float)(m < 3 ? m : 3), 1.0f, 3.0f, p->scale_freqs[0], p->scale_freqs[1]);
    else
      D = frescale((float)(m < 6 ? m : 6), 4.0f, 6.0f, p->scale_freqs[1], p->scale_freqs[2]);
    const float G = finterp(1.0f, D * h, F);
    // Non-negative, then the low 16 bits; a value beyond any table is held
    // first so the conversion is defined.
    double e = (double)quantval[k] * (double)G;
    // Written as a negated comparison so that NaN also becomes 0.
    if (!(e > 0.0)) e = 0.0;
    if (e > 1099511627776.0) e = 1099511627776.0;
    // The fraction is cut off, so a product below 1 gives a step of 0 and that coefficient
    // dequantises to 0. A product of 70000 wraps to 70000 - 65536 = 4464.
    quantval[k] = (uint16_t)((int64_t)e & 0xffff);
  }
}

void jpeg_damage_band_rows(int ny, int band, int *first, int *count) {
  // The band height is a multiple of 8, so bands begin on block boundaries, and the last band
  // takes the rest: ny = 100 gives 24, 24, 24 and 28 rows. With ny = 5 it is 0 and the last band
  // holds everything. jpeg_damage_3 repeats this formula for run.bh, so change both together.
  const int bh = ((ny + 15) / 4) & ~7;
  int lo = band * bh, hi = band < 3 ? std::min((band + 1) * bh, ny) : ny;
  if (lo > ny) lo = ny;
  *first = lo;
  *count = hi > lo ? hi - lo : 0;
}

// Damages blocks in runs. Outside a run, one hash decides whether a run starts and the next sets
// its length; inside a run every block takes errors. Each hash is made from the one before,
// beginning with counter plus seed, so equal settings give equal damage.
void jpeg_damage_block_errors(int32_t *coef, j_decompress_ptr cinfo) {
  auto *state = static_cast<jpeg_block_hook_state *>(cinfo->client_data);
  const jpeg_damage_params_t &p = jpeg_damage_params;
  const int32_t a = state->block_counter;
  state->block_counter = (int32_t)((uint32_t)a + 1);
  // Polls for an abort once in 64 blocks to keep the cost low. The counter has already moved on,
  // and the block is left undamaged.
  if ((a & 63) == 0 && check_pointer_abort()) return;
  uint32_t d = (uint32_t)a + (uint32_t)p.seed_base;
  if (state->run_left == 0) {
    // Counter 0 has no block before it, so it starts a run with the overall density, and that run
    // has half the usual maximum length.
    const float prob = a == 0 ? p.error_density : p.run_start_probability;
    const uint32_t r1 = scramble_bits(d);
    if (unit(r1) >= (double)prob) return;
    const int32_t L = a != 0 ? p.longest_run : std::max(1, (int32_t)((float)p.longest_run * 0.5f));
    const uint32_t r2 = scramble_bits(r1);
    // Gives 1 to L blocks, the current one included, as unit stays below 1.
    state->run_left = (int32_t)((double)L * unit(r2)) + 1;
    d = r2;
  }
  state->run_left--;
  const uint32_t r3 = scramble_bits(d);
  const float whole = truncf(p.errors_per_block);
  int n = whole >= (float)kMaxErrorsPerBlock ? kMaxErrorsPerBlock : (int)whole;
  // The fraction becomes a chance of one more error: 2.25 errors per block means two, and a third
  // in about a quarter of the damaged blocks.
  if (unit(r3) < (double)(p.errors_per_block - whole) && n < kMaxErrorsPerBlock) n++;
  uint32_t prev = r3;
  for (int i = 0; i < n; i++) {
    const uint32_t ra = scramble_bits(prev);
    const int index = (int)(ra & 63), ring = std::max(index / 8, index % 8);
    // The amplitude falls in a straight line with frequency, from full strength at ring 0 to 1 - 7
    // * 0.1142857 = 0.2 at ring 7.
    double amp_d = (double)p.error_amp * (1.0 - ring * 0.11428571428571428);
    if (amp_d > 1.0e9) amp_d = 1.0e9;
    if (!(amp_d > -1.0e9)) amp_d = -1.0e9;
    const int64_t amp = (int64_t)amp_d;
    const uint32_t rb = scramble_bits(ra);
    // Even spread over -amp to amp: with amp = 100, 201 * unit is cut to 0 to 200, and minus 100
    // gives -100 to 100.
    const int64_t err = (int64_t)((double)(2 * amp + 1) * unit(rb)) - amp;
    // One index may be drawn several times, and its errors then add up. The sum is formed in 64
    // bits and held at the int32_t limits.
    int64_t v = (int64_t)coef[index] + err;
    coef[index] = (int32_t)(v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v);
    prev = rb;
  }
}

// Returns 0 and hands the caller a buffer to release with free_check_fun. On a codec error it
// returns 1 with *data still null, as the outputs are set after the last library call. Running out
// of memory takes the abort call below, after the library object and the buffer are released.
int jpeg_damage_encode(const unsigned char *rgb, int width, int height, int quality, unsigned char **data,
                       int *length, char *message, size_t message_size) {
  jpeg_compress_struct cinfo;
  damage_error_mgr err;
  int32_t size = 0, written = 0;
  unsigned char *buf_slot = nullptr;
  *data = nullptr;
  *length = 0;
  set_up_errors(&err, message, message_size);
  cinfo.err = &err.pub;
  // Library errors from here on land in this branch, so the jump target must be set before the
  // first library call.
  if (setjmp(err.back)) {
    jpeg_destroy_compress(&cinfo);
    if (buf_slot) free_check_fun(buf_slot, 0, 0);
    if (err.out_of_memory) {
      Q_error(8, "Vazadara ran out of memory trying to allocate %ld bytes.\nNot enough memory.\n", err.wanted);
      abort_to_top_level_cxx(-100);
    }
    return 1;
  }
  jpeg_create_compress(&cinfo);
  auto *dest = static_cast<mem_dest *>((*cinfo.mem->alloc_small)(reinterpret_cast<j_common_ptr>(&cinfo),
                                                                  JPOOL_PERMANENT, sizeof(mem_dest)));
  dest->pub.init_destination = mem_dest_init;
  dest->pub.empty_output_buffer = mem_dest_empty;
  dest->pub.term_destination = mem_dest_term;
  dest->buffer = &buf_slot;
  dest->size = &size;
  dest->length = &written;
  dest->offset = 0;
  cinfo.dest = &dest->pub;
  cinfo.image_width = (JDIMENSION)width;
  cinfo.image_height = (JDIMENSION)height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // Chooses its colour conversion from in_color_space, so that is set above. It also resets the
  // DCT method and the quality, which therefore follow it.
  jpeg_set_defaults(&cinfo);
  cinfo.dct_method = JDCT_IFAST;
  // FALSE lets quantiser steps exceed 255, so low qualities get their full coarseness.
  jpeg_set_quality(&cinfo, quality, FALSE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb + (int64_t)cinfo.next_scanline * width * 3);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  *data = buf_slot;
  *length = written;
  return 0;
}

// Decodes over rgb, writing at most height rows of width pixels. After a failure part of rgb may
// already be overwritten. With p null the tables stay as they are in the stream, and with hook
// null the blocks are not touched.
int jpeg_damage_decode(const unsigned char *data, int length, unsigned char *rgb, int width, int height,
                       const jpeg_damage_params_t *p, jpeg_block_hook hook, int32_t counter_base, char *message,
                       size_t message_size) {
  jpeg_decompress_struct cinfo;
  damage_error_mgr err;
  jpeg_block_hook_state state{hook, counter_base, 0};
  set_up_errors(&err, message, message_size);
  cinfo.err = &err.pub;
  if (setjmp(err.back)) {
    jpeg_destroy_decompress(&cinfo);
    return 1;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.client_data = &state;
  auto *src = static_cast<mem_source *>((*cinfo.mem->alloc_small)(reinterpret_cast<j_common_ptr>(&cinfo),
                                                                   JPOOL_PERMANENT, sizeof(mem_source)));
  src->pub.init_source = mem_source_init;
  src->pub.fill_input_buffer = mem_source_fill;
  src->pub.skip_input_data = mem_source_skip;
  src->pub.resync_to_restart = jpeg_resync_to_restart;
  src->pub.term_source = mem_source_term;
  // An empty buffer makes the first read call mem_source_fill, which supplies the stream.
  src->pub.bytes_in_buffer = 0;
  src->pub.next_input_byte = nullptr;
  src->buffer = data;
  src->length = length;
  cinfo.src = &src->pub;
  jpeg_read_header(&cinfo, TRUE);
  cinfo.do_block_smoothing = FALSE;
  cinfo.dither_mode = JDITHER_NONE;
  cinfo.out_color_space = JCS_RGB;
  // The tables must change between reading the header, which loads them, and starting the decoder,
  // which copies them for the components.
  if (p)
    for (int t = 0; t < 2; t++)
      if (cinfo.quant_tbl_ptrs[t]) jpeg_damage_scale_quant_table(cinfo.quant_tbl_ptrs[t]->quantval, t, p);
  jpeg_start_decompress(&cinfo);
  for (int ci = 0; ci < cinfo.num_components && ci < MAX_COMPONENTS; ci++)
    cinfo.idct->inverse_DCT[ci] = damage_inverse_dct;
  // The copy below takes width * 3 bytes from each decoded row, so another row size has to fail
  // here. The library has reported no error at this point, so the text is written by hand.
  if (cinfo.output_components != 3 || (int)cinfo.output_width != width) {
    if (message && message_size) snprintf(message, message_size, "decoded stream is not %d pixels of RGB", width);
    jpeg_destroy_decompress(&cinfo);
    return 1;
  }
  JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                              cinfo.output_width * (JDIMENSION)cinfo.output_components, 1);
  while (cinfo.output_scanline < cinfo.output_height) {
    const JDIMENSION y = cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, row, 1);
    // Rows beyond height are still read, because jpeg_finish_decompress treats unread rows as an
    // error, but they are not copied.
    if ((int)y < height) memcpy(rgb + (int64_t)y * width * 3, row[0], (size_t)width * 3);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return 0;
}

// jpeg_damage(image, quality, scale_freqs, scale_xy_freqs, chroma_luma,
// error_rate, error_density, error_amp, error_coherence, seed, res_factor).
void jpeg_damage_3(node *n) {
  check_node_image_count(n, 3);
  eval_node_tree_into_images(n->args[0], n->images, n->image_index, 1);
  // Reads element e of an argument, or element 0 when the argument is shorter, so a single number
  // serves for every element.
  auto value = [n](int k, int e) {
    const node *a = n->args[k];
    return a->value[a->elnum > e ? e : 0];
  };
  auto f = [&](int k, int e) { return (float)value(k, e) / 4096.0f; };
  jpeg_damage_params_t &p = jpeg_damage_params;
  p = jpeg_damage_params_t{};
  p.quality = jpeg_damage_quality(value(1, 0));
  for (int i = 0; i < 3; i++) p.scale_freqs[i] = f(2, i);
  for (int i = 0; i < 2; i++) {
    p.scale_xy_freqs[i] = f(3, i);
    p.chroma_luma[i] = f(4, i);
  }
  p.error_rate = f(5, 0);
  p.error_density = f(6, 0);
  p.error_amp = (float)value(7, 0) * 0.244140625f;
  p.error_coherence = f(8, 0);
  // Seeds that differ by one raw unit start 33333 counter steps apart; the product wraps in
  // unsigned arithmetic.
  p.seed_base = (int32_t)((uint32_t)value(9, 0) * 33333u);

  const int W = temp_width, H = temp_height;
  if (W <= 0 || H <= 0) return;
  // Block size in pixels: the whole part of the factor times the pixel scale, held within 1 and
  // 2^20. A factor of 3.5 at scale 0.5 gives 3 * 0.5 = 1.5, so 1.
  auto block = [](fix res, double scale) {
    const double b = (double)(res >> 12) * scale;
    if (!(b >= 1.0)) return 1;
    return b > (double)(1 << 20) ? 1 << 20 : (int)b;
  };
  const int bx = block(value(10, 0), render_info->x_pixel_scale);
  const int by = block(value(10, 1), render_info->y_pixel_scale);
  const int nx = std::max(1, (W + bx - 1) / bx), ny = std::max(1, (H + by - 1) / by);
  // The codec's limit on a side.
  if (nx > JPEG_MAX_DIMENSION || ny > JPEG_MAX_DIMENSION) {
    Q_error(8, "JPEG damage: image of %d x %d blocks is too large", nx, ny);
    return;
  }
  // Measured in reduced pixels, so it needs nx: 640 columns with coherence 0.5 give runs of up to
  // 161 blocks.
  double run_len = (double)nx * (double)p.error_coherence * 0.5 + 1.0;
  if (!(run_len >= 1.0)) run_len = 1.0;
  p.longest_run = run_len > 1.0e9 ? 1000000000 : (int32_t)run_len;
  const double m = std::max(1.0, (double)p.longest_run * 0.5);
  const double c = p.error_density > 0.999f ? 0.001 : 1.0 - (double)p.error_density;
  // Longer runs start more rarely, which keeps the damaged share near the density: density 0.5 and
  // a longest run of 20 give 0.5 / (0.5 * 10 + 1) = 0.083. The floor on c keeps the divisor above
  // 1 for densities of 1 and more.
  p.run_start_probability = (float)((double)p.error_density / (c * m + 1.0));
  // A density above 1 cannot damage more than every block, so the excess raises the errors in each
  // one: density 2 and rate 3 give 6.
  p.errors_per_block = std::max(1.0f, p.error_density) * p.error_rate;

  RgbBuffer buffer;
  const int64_t bytes = (int64_t)nx * ny * 3;
  if (bytes > INT32_MAX) {
    Q_error(8, "Vazadara ran out of memory trying to allocate %ld bytes.\nNot enough memory.\n", (long)bytes);
    abort_to_top_level_cxx(-100);
  }
  buffer.data = static_cast<unsigned char *>(malloc_check_fun((int)bytes, 0, 0));
  // Clears the failure flags of the previous run, which would otherwise suppress this result.
  run = DamageRun{};
  run.planes = n->images;
  run.bx = bx;
  run.by = by;
  run.nx = nx;
  run.ny = ny;
  run.W = W;
  run.H = H;
  run.bh = ((ny + 15) / 4) & ~7;
  run.rgb = buffer.data;
  fork_processes(forked_jpeg_damage_shrink);
  // The planes have not been written yet, so an abort here leaves the evaluated input in them.
  if (check_pointer_abort()) return;
  fork_processes(forked_jpeg_damage_bands);
  // After a codec error the planes keep the evaluated input.
  for (int b = 0; b < 4; b++)
    if (run.failed[b]) return;
  fork_processes(forked_jpeg_damage_expand);
}
