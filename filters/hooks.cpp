// The filters' start-up wiring into the evaluator: the long image behind
// long_image_hook, and the filters' share of the per-instance render state
// (the long image's sizes and gain), plus the clean-up of every cache.
#include <cstring>

#include "evaluator/image_eval.h"
#include "evaluator/render_vars.h"
#include "language/effect_load.h"
#include "filters/filters.h"

namespace {

// The long image as the evaluator writes it: width x height of the temp
// image, made on demand.
int32_t *long_image_for_evaluator() {
  maybe_make_long_image(temp_width, temp_height);
  return long_image_buffer;
}

void save_filter_state(filter_render_state *s) {
  memset(s, 0, sizeof *s);
  s->long_image_buffer = long_image_buffer;
  s->long_image_bytes = long_image_bytes;
  s->long_image_width = long_image_width;
  s->long_image_height = long_image_height;
  s->long_image_weight = long_image_weight;
  s->long_image_owned = long_image_owned;
}

// The long image is never carried across instances: it is freed, and only
// its sizes and gain come back.
void restore_filter_state(const filter_render_state *s) {
  free_long_image();
  long_image_width = s->long_image_width;
  long_image_height = s->long_image_height;
  long_image_weight = s->long_image_weight;
}

// At exit the blur's scratch goes with the long image.
void free_long_image_and_scratch() {
  free_long_image();
  free_blur_scratch();
}

}  // namespace

void install_filter_hooks() {
  long_image_hook = long_image_for_evaluator;
  save_filter_render_state_hook = save_filter_state;
  restore_filter_render_state_hook = restore_filter_state;
  exit_caches.free_long_image = free_long_image_and_scratch;
  exit_caches.free_circle_tables = free_circle_tables;
  exit_caches.free_gamma_table = free_gamma_table;
}

void free_filter_caches() {
  free_long_image();
  free_blur_scratch();
  free_circle_tables();
  free_gamma_table();
}
