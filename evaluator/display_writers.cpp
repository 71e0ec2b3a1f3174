// Display pixel writers: one packed pixel per sample, repeated 1, 2 or
// display_pixel_size times, for samples 0 .. count - 2.
#include "evaluator/display_writers.h"

#include "evaluator/render_context.h"
#include "runtime/fixmath.h"

uint32_t *display_cursor = nullptr;

// Writes `repeat` copies of each packed sample of 0 .. count - 2 at the
// cursor and advances it past them.
template <typename Sample, typename Pack>
static void write_run(const Sample *samples, int32_t count, int32_t repeat, Pack pack) {
  if (display_cursor == nullptr || samples == nullptr || repeat <= 0) return;
  for (int32_t i = 0; i + 1 < count; i++) {
    const uint32_t pixel = static_cast<uint32_t>(pack(samples[i]));
    for (int32_t r = 0; r < repeat; r++) *display_cursor++ = pixel;
  }
}

static int32_t grey(const fix &v) { return pack_fix_grey(v); }
static int32_t colour(const fix_v3 &v) { return pack_fix_color(v); }

void display_pixel_1(const fix *samples, int32_t, int32_t count) {
  write_run(samples, count, 1, grey);
}
void display_pixel_3(const fix_v3 *samples, int32_t, int32_t count) {
  write_run(samples, count, 1, colour);
}
void display_2x2_pixel_1(const fix *samples, int32_t, int32_t count) {
  write_run(samples, count, 2, grey);
}
void display_2x2_pixel_3(const fix_v3 *samples, int32_t, int32_t count) {
  write_run(samples, count, 2, colour);
}
void display_big_pixel_1(const fix *samples, int32_t, int32_t count) {
  write_run(samples, count, display_pixel_size, grey);
}
void display_big_pixel_3(const fix_v3 *samples, int32_t, int32_t count) {
  write_run(samples, count, display_pixel_size, colour);
}
