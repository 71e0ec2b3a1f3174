// The hook pointers of converter_hooks.h and their checked calls: a missing
// hook is reported by name at level 8 and aborts the render with code 1.
#include "evaluator/converter_hooks.h"

#include "runtime/abort.h"
#include "runtime/errors.h"

// Holds one global pointer per converter routine and forwards calls through them. Each call_*
// function passes its pointer and that pointer's name to checked, then calls what comes back with
// its own arguments in the same order. The three byte-line pointers have no such function here, so
// a null in them is never reported from this code. The pointers are plain globals without a lock,
// so installing or clearing them must not overlap with a running render.
convert_fix_line_to_native_fun convert_fix_line_to_native_hook = nullptr;
convert_byte_pair_line_fun convert_byte_pair_line_hook = nullptr;
convert_byte_const_line_fun convert_byte_const_line_hook = nullptr;
convert_byte_table_line_fun convert_byte_table_line_hook = nullptr;
fix_images_to_native_image_fun fix_images_to_native_image_hook = nullptr;
set_row_alpha_from_source_fun set_row_alpha_from_source_hook = nullptr;
convert_native_to_fix_line_fun convert_native_to_fix_line_hook = nullptr;
get_src_bg_pixel_fun get_src_bg_pixel_hook = nullptr;
get_mipmap_line_pixel_fun get_mipmap_line_pixel_hook = nullptr;
// Shares its type with the free hook below, so the compiler would accept the two being installed
// the wrong way round.
node_cache_fun make_node_noise_cache_hook = nullptr;
node_cache_fun free_node_noise_cache_hook = nullptr;

// Returns hook, or reports its absence and aborts.
template <typename F>
static F checked(F hook, const char *name) {
  if (hook == nullptr) {
    // The report has to come before the abort, and the abort must not return, or the null pointer
    // would reach the caller and be called.
    Q_error(8, "%s: not installed", name);
    abort_to_top_level_cxx(1);
  }
  return hook;
}

void call_convert_fix_line_to_native(const fix *const lines[4], void *dest, int elnum,
                                     const Q_RasterInfo *dest_rinfo, int count, int replicate,
                                     int alpha_mode, int use_output_lut) {
  // The string is matched to the pointer by hand and is all the message identifies:
  // "convert_fix_line_to_native_hook: not installed".
  checked(convert_fix_line_to_native_hook, "convert_fix_line_to_native_hook")(
      lines, dest, elnum, dest_rinfo, count, replicate, alpha_mode, use_output_lut);
}

void call_fix_images_to_native_image(const int16_t *const *planes, int elnum,
                                     const Q_RasterInfo *dest_rinfo, uint8_t *dest_pixels,
                                     int alpha_mode, int use_output_lut) {
  checked(fix_images_to_native_image_hook, "fix_images_to_native_image_hook")(
      planes, elnum, dest_rinfo, dest_pixels, alpha_mode, use_output_lut);
}

void call_set_row_alpha_from_source(uint8_t *row, int x0, int x1, int y,
                                    const Q_RasterInfo *dest_rinfo, const uint8_t *asrc_buffer,
                                    const Q_RasterInfo *asrc) {
  checked(set_row_alpha_from_source_hook, "set_row_alpha_from_source_hook")(
      row, x0, x1, y, dest_rinfo, asrc_buffer, asrc);
}

void call_convert_native_to_fix_line(Q_RasterInfo *rinfo, const void *src, int32_t **lines, int end,
                                     int step, int begin, int use_lut, int elnum, int row_offset) {
  checked(convert_native_to_fix_line_hook, "convert_native_to_fix_line_hook")(
      rinfo, src, lines, end, step, begin, use_lut, elnum, row_offset);
}

void call_get_src_bg_pixel(Q_RasterInfo *rinfo, int32_t elnum, int32_t out[4]) {
  checked(get_src_bg_pixel_hook, "get_src_bg_pixel_hook")(rinfo, elnum, out);
}

int call_get_mipmap_line_pixel(int x, int y) {
  return checked(get_mipmap_line_pixel_hook, "get_mipmap_line_pixel_hook")(x, y);
}

void call_make_node_noise_cache(node *n) {
  checked(make_node_noise_cache_hook, "make_node_noise_cache_hook")(n);
}

void call_free_node_noise_cache(node *n) {
  checked(free_node_noise_cache_hook, "free_node_noise_cache_hook")(n);
}

// A hook added above needs its own line here, or a pointer installed by one test stays in place
// for the next.
void clear_converter_hooks() {
  convert_fix_line_to_native_hook = nullptr;
  fix_images_to_native_image_hook = nullptr;
  set_row_alpha_from_source_hook = nullptr;
  convert_native_to_fix_line_hook = nullptr;
  get_src_bg_pixel_hook = nullptr;
  get_mipmap_line_pixel_hook = nullptr;
  make_node_noise_cache_hook = nullptr;
  free_node_noise_cache_hook = nullptr;
  // With these null the pixel loop takes its ordinary conversion path, whereas clearing the hooks
  // above makes their call_* functions abort.
  convert_byte_pair_line_hook = nullptr;
  convert_byte_const_line_hook = nullptr;
  convert_byte_table_line_hook = nullptr;
}
