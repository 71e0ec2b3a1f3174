// Line conversion from host pixels to fix: one run of a host row becomes one
// to four int32 fix lines for the evaluator's pixel loop, with the input
// look-up table and the host's constant channels. The conversion is chosen
// once per call; each combination runs a loop of its own.
#include <cstdint>

#include "convert/convert.h"
#include "convert/convert_internal.h"
#include "runtime/abort.h"
#include "runtime/errors.h"

using namespace convert_detail;

namespace {

// The message for a converted type asked for an element count it lacks,
// by ptype (null: the type is not converted at all). Float types are spelled
// with a capital F here.
const char *const lacking_count_message[N_PTYPES] = {
    nullptr,                                         // "   ?"
    "No native->fix line conv for a8 to %d",         // a8
    "No native->fix line conv for rgb8 to %d",       // rgb8
    nullptr,                                         // bgr8
    "No native->fix line conv for rgba8 to %d",      // rgba8
    nullptr,                                         // bgra8
    "No native->fix line conv for a16 to %d",        // a16
    "No native->fix line conv for rgb16 to %d",      // rgb16
    "No native->fix line conv for rgba16 to %d",     // rgba16
    nullptr,                                         // bgra16
    nullptr,                                         // argb16
    "No native->fix line conv for aF to %d",         // af
    "No native->fix line conv for rgbF to %d",       // rgbf
    "No native->fix line conv for rgbaF to %d",      // rgbaf
    nullptr,                                         // rgba16z
    "No native->fix line conv for l8 to %d",         // l8
    "No native->fix line conv for l16 to %d",        // l16
    "No native->fix line conv for lF to %d",         // lf
    "No native->fix line conv for la8 to %d",        // la8
    "No native->fix line conv for la16 to %d",       // la16
    "No native->fix line conv for laF to %d",        // laf
};

typedef void (*line_loop)(int32_t constbg, const uint8_t *p, int32_t *const *out,
                          ptrdiff_t first, ptrdiff_t m, const pixel_consts &k);

template <encoding E, bool LUT, family F, int N>
line_loop loop_of() {
  if constexpr (family_converts(F, N))
    return &convert_run<LineTarget, typename encoding_sample<E>::type, LUT, F, N>;
  else
    return nullptr;
}

template <encoding E, bool LUT, family F>
line_loop pick_count(int elnum) {
  switch (elnum) {
    case 1: return loop_of<E, LUT, F, 1>();
    case 2: return loop_of<E, LUT, F, 2>();
    case 3: return loop_of<E, LUT, F, 3>();
    case 4: return loop_of<E, LUT, F, 4>();
    default: return nullptr;
  }
}

template <encoding E, bool LUT>
line_loop pick_family(family f, int elnum) {
  switch (f) {
    case FAM_A: return pick_count<E, LUT, FAM_A>(elnum);
    case FAM_L: return pick_count<E, LUT, FAM_L>(elnum);
    case FAM_LA: return pick_count<E, LUT, FAM_LA>(elnum);
    case FAM_RGB: return pick_count<E, LUT, FAM_RGB>(elnum);
    case FAM_RGBA: return pick_count<E, LUT, FAM_RGBA>(elnum);
    default: return nullptr;
  }
}

// The loop for a type's family and encoding, an element count and the LUT
// flag; null when the family lacks the count.
line_loop pick_line_loop(ptype_class c, int elnum, bool lut) {
  switch (c.enc) {
    case ENC_8: return lut ? pick_family<ENC_8, true>(c.fam, elnum) : pick_family<ENC_8, false>(c.fam, elnum);
    case ENC_16: return lut ? pick_family<ENC_16, true>(c.fam, elnum) : pick_family<ENC_16, false>(c.fam, elnum);
    case ENC_F: return lut ? pick_family<ENC_F, true>(c.fam, elnum) : pick_family<ENC_F, false>(c.fam, elnum);
  }
  return nullptr;
}

// A refused request still leaves deterministic lines: every wanted line gets
// the source's background pixel over the run.
void fill_refused_lines(Q_RasterInfo *rinfo, int32_t **lines, ptrdiff_t m, int elnum) {
  if (elnum < 1 || elnum > 4 || m <= 0) return;
  int32_t bg[4];
  get_src_bg_pixel(rinfo, elnum, bg);
  for (int e = 0; e < elnum; e++)
    for (ptrdiff_t i = 0; i < m; i++) lines[e][i] = bg[e];
}

}  // namespace

void convert_native_to_fix_line(Q_RasterInfo *rinfo, const void *src, int32_t **lines, int end,
                                int step, int begin, int use_lut, int elnum, int row_offset) {
  (void)step;
  (void)row_offset;
  ptrdiff_t m = static_cast<ptrdiff_t>(end) - begin;
  if (rinfo == nullptr || lines == nullptr) {
    Q_error(8, "convert_native_to_fix_line: NULL raster or lines");
    abort_to_top_level_cxx(1);
  }

  ptype_class c = classify_ptype(rinfo->ptype);
  if (c.fam == FAM_NONE) {
    Q_error(8, "No native->fix line conv for ptype %d = %s", rinfo->ptype,
            ptype_to_str(static_cast<unsigned>(rinfo->ptype)));
    fill_refused_lines(rinfo, lines, m, elnum);
    return;
  }
  bool lut = use_lut != 0 && input_lut_ready();
  line_loop loop = pick_line_loop(c, elnum, lut);
  if (loop == nullptr) {
    Q_error(8, lacking_count_message[rinfo->ptype], elnum);
    fill_refused_lines(rinfo, lines, m, elnum);
    return;
  }
  if (m <= 0) return;
  if (src == nullptr) {
    Q_error(8, "convert_native_to_fix_line: NULL source pixels");
    abort_to_top_level_cxx(1);
  }
  pixel_consts k = lut ? make_consts<LineTarget, true>(rinfo) : make_consts<LineTarget, false>(rinfo);
  loop(rinfo->constbg, static_cast<const uint8_t *>(src), lines, 0, m, k);
}

namespace {

// The alpha rule of a byte pass of elnum elements from the sources (null
// past the last) into dest, or -1 where the pass is not taken: where the
// plain 8-bit rules do not put element e of every source and of the result
// in slot 3 - e, where a table is in use, or where dest overlaps a source
// other than as the very same row (in_place: a pass that reads each byte
// before it writes it there).
int byte_pass_alpha_rule(int elnum, const Q_RasterInfo *const (&rinfos)[2], const uint8_t *const (&rows)[2],
                         bool in_place, const Q_RasterInfo *dest_rinfo, const uint8_t *dest, int count, int alpha_mode,
                         int use_input_lut, int use_output_lut) {
  if (dest == nullptr || dest_rinfo == nullptr || count <= 0 || (elnum != 3 && elnum != 4)) return -1;
  // Three elements leave slot A to the destination's rule.
  const auto eight_bit = [elnum](const Q_RasterInfo *r) {
    const ptype_class c = classify_ptype(r->ptype);
    return c.enc == ENC_8 && (c.fam == FAM_RGBA || (elnum == 3 && c.fam == FAM_RGB)) && r->bytes_per_pixel == 4;
  };
  const size_t bytes = 4 * static_cast<size_t>(count);
  for (int k = 0; k < 2 && rinfos[k] != nullptr; k++) {
    const Q_RasterInfo *r = rinfos[k];
    const family fam = classify_ptype(r->ptype).fam;
    if (rows[k] == nullptr || !eight_bit(r) || colour_constant(fam, elnum, r->constbg) ||
        alpha_constant(fam, elnum, r->constbg))
      return -1;
    const bool apart = dest + bytes <= rows[k] || rows[k] + bytes <= dest;
    if (!apart && !(in_place && rows[k] == dest)) return -1;
  }
  if (!eight_bit(dest_rinfo)) return -1;
  if ((use_input_lut != 0 && input_lut_ready()) || (use_output_lut != 0 && fth::output_lut_ready())) return -1;
  // The alpha slot by the destination's slot map (fix_to_host_line); a mode
  // it refuses is refused there, with a message.
  if (classify_ptype(dest_rinfo->ptype).fam == FAM_RGB) return BYTE_ALPHA_KEPT;  // modes ignored
  if (elnum == 4) return alpha_mode == 1 ? BYTE_ALPHA_COMPUTED : -1;
  return alpha_mode == 1 || alpha_mode == 3 ? BYTE_ALPHA_OPAQUE : alpha_mode == 2 ? BYTE_ALPHA_KEPT : -1;
}

}  // namespace

bool convert_byte_pair_line(byte_pair_fun f, int elnum, const Q_RasterInfo *a_rinfo, const uint8_t *a,
                            const Q_RasterInfo *b_rinfo, const uint8_t *b, const Q_RasterInfo *dest_rinfo,
                            uint8_t *dest, int count, int alpha_mode, int use_input_lut, int use_output_lut) {
  if (f == nullptr || a_rinfo == nullptr || b_rinfo == nullptr) return false;
  const int alpha = byte_pass_alpha_rule(elnum, {a_rinfo, b_rinfo}, {a, b}, false, dest_rinfo, dest, count, alpha_mode,
                                         use_input_lut, use_output_lut);
  if (alpha < 0) return false;
  return f(a, b, dest, static_cast<ptrdiff_t>(count), alpha);
}

bool convert_byte_const_line(byte_const_fun f, int elnum, const fix consts[4], bool const_first,
                             const Q_RasterInfo *a_rinfo, const uint8_t *a, const Q_RasterInfo *dest_rinfo,
                             uint8_t *dest, int count, int alpha_mode, int use_input_lut, int use_output_lut) {
  if (f == nullptr || a_rinfo == nullptr || consts == nullptr) return false;
  const int alpha = byte_pass_alpha_rule(elnum, {a_rinfo, nullptr}, {a, nullptr}, true, dest_rinfo, dest, count,
                                         alpha_mode, use_input_lut, use_output_lut);
  if (alpha < 0) return false;
  // Slot s holds element 3 - s.
  const fix slots[4] = {elnum == 4 ? consts[3] : 0, consts[2], consts[1], consts[0]};
  f(a, slots, dest, static_cast<ptrdiff_t>(count), alpha, const_first);
  return true;
}

bool convert_byte_table_line(const uint8_t *const tables[4], int elnum, const Q_RasterInfo *a_rinfo, const uint8_t *a,
                             const Q_RasterInfo *dest_rinfo, uint8_t *dest, int count, int alpha_mode,
                             int use_input_lut, int use_output_lut) {
  if (tables == nullptr || a_rinfo == nullptr) return false;
  const int alpha = byte_pass_alpha_rule(elnum, {a_rinfo, nullptr}, {a, nullptr}, true, dest_rinfo, dest, count,
                                         alpha_mode, use_input_lut, use_output_lut);
  if (alpha < 0 || (alpha == BYTE_ALPHA_COMPUTED && elnum != 4)) return false;
  // Slot s holds element 3 - s; three elements leave the alpha slot to the
  // rule, which reads no table.
  const uint8_t *const slots[4] = {elnum == 4 ? tables[3] : tables[0], tables[2], tables[1], tables[0]};
  table_bytes(a, slots, dest, static_cast<ptrdiff_t>(count), alpha);
  return true;
}
