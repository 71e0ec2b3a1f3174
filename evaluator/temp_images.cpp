// Temporary image pools of the current render state and the per-node line
// blocks of the pixel loop.
#include "evaluator/temp_images.h"

#include <unordered_map>

#include "evaluator/prev_frame.h"
#include "evaluator/raster.h"
#include "evaluator/render_context.h"
#include "evaluator/setup.h"
#include "language/temp_bind.h"
#include "language/temp_index.h"
#include "runtime/abort.h"
#include "runtime/errors.h"
#include "runtime/memory.h"

static_assert(TEMP_IMAGE_POOL_PLANES == MAX_TEMP_IMAGES, "one size for the ordinary pool");
static_assert(PRESERVED_IMAGE_POOL_PLANES == MAX_PRESERVE_TEMP_IMAGES,
              "one size for the preserved pool");

int temp_images_changed_p = 0;
Globals *preserved_images_owner = nullptr;

namespace {

// The plane size (bytes) the planes of each record's pools were made with,
// written whenever a plane is made. Main thread only. An entry of a record
// whose pools are empty means nothing.
std::unordered_map<const Globals *, int32_t> pool_plane_bytes;

[[noreturn]] void fail(const char *message) {
  Q_error(8, "%s", message);
  abort_to_top_level_cxx(1);
}

bool pools_empty(const Globals *g) {
  for (int i = 0; i < MAX_TEMP_IMAGES; i++)
    if (g->temp_image_array[i]) return false;
  for (int i = 0; i < MAX_PRESERVE_TEMP_IMAGES; i++)
    if (g->preserve_temp_image_array[i]) return false;
  return true;
}

void free_pool(int16_t **planes, int count) {
  for (int i = 0; i < count; i++) {
    if (planes[i]) free_big_check_fun(planes[i]);
    planes[i] = nullptr;
  }
}

void free_both_pools(Globals *g) {
  free_pool(g->temp_image_array, MAX_TEMP_IMAGES);
  free_pool(g->preserve_temp_image_array, MAX_PRESERVE_TEMP_IMAGES);
  if (preserved_images_owner == g) preserved_images_owner = nullptr;
  g->temp_images_genotype = nullptr;
  pool_plane_bytes.erase(g);
  temp_images_changed_p = 1;
}

// The pools' side of the temp-image binding.
int32_t pools_plane_bytes() { return short_image_size > 0 ? short_image_size : 0; }
int16_t *pools_plane(genotype *g, int index, int preserve) {
  return get_temp_image_array_i(g, index, preserve);
}
int pools_preserved_owner_p() {
  return current_globals != nullptr && preserved_images_owner == current_globals;
}
void pools_clear_changed() { temp_images_changed_p = 0; }

}  // namespace

void install_temp_plane_pools() {
  temp_pools.plane_bytes = pools_plane_bytes;
  temp_pools.plane = pools_plane;
  temp_pools.preserved_owner_p = pools_preserved_owner_p;
  temp_pools.clear_changed = pools_clear_changed;
  temp_pools.assign_prev_dest_images = maybe_assign_node_prev_dest_images;
}

void fit_temp_pools_to_image_size() {
  Globals *g = current_globals;
  if (g == nullptr || pools_empty(g)) return;
  auto it = pool_plane_bytes.find(g);
  if (it == pool_plane_bytes.end() || it->second != short_image_size) free_both_pools(g);
}

int16_t *get_temp_image_array_i(genotype *, int i, int preserve) {
  Globals *g = current_globals;
  if (g == nullptr) fail("get_temp_image_array_i: no render state is current.");
  if (short_image_size <= 0) fail("get_temp_image_array_i:  short_image_size is not set.");
  const int size = preserve ? MAX_PRESERVE_TEMP_IMAGES : MAX_TEMP_IMAGES;
  if (i < 0 || i >= size) {
    Q_error(8, "get_temp_image_array_i: index %d is outside the %s pool of %d planes.", i,
            preserve ? "preserved" : "ordinary", size);
    abort_to_top_level_cxx(1);
  }
  // Never hand out a plane made for another size: a smaller one would be
  // written past its end.
  fit_temp_pools_to_image_size();
  int16_t **slot = preserve ? &g->preserve_temp_image_array[i] : &g->temp_image_array[i];
  if (*slot == nullptr) {
    *slot = static_cast<int16_t *>(malloc_big_check_fun(short_image_size));
    if (*slot == nullptr) fail("get_temp_image_array_i: buffer was NULL.");
    pool_plane_bytes[g] = short_image_size;
  }
  return *slot;
}

void clear_temp_image_array() {
  Globals *g = current_globals;
  if (g == nullptr || g->effect_genotype == nullptr) return;
  // The pointers are forgotten, so the planes are freed with them.
  free_both_pools(g);
}

void free_non_preserve_temp_images() {
  Globals *g = current_globals;
  if (g == nullptr) return;
  free_pool(g->temp_image_array, MAX_TEMP_IMAGES);
  // The changed flag is shared by every instance and the next binding of any
  // of them clears it; forgetting the bound genotype makes this record's next
  // binding rebind every node even then, so a new plane that happens to get
  // a freed plane's address is never taken for the old one.
  g->temp_images_genotype = nullptr;
  temp_images_changed_p = 1;
}

void free_all_temp_images() {
  Globals *g = current_globals;
  preserved_images_owner = nullptr;
  if (g != nullptr) free_both_pools(g);
  temp_images_changed_p = 1;
}

float temp_image_to_scaled_uncropped_x(float x) {
  return x + static_cast<float>(temp_raster_info->x0);
}
float temp_image_to_scaled_uncropped_y(float y) {
  return y + static_cast<float>(temp_raster_info->y0);
}
float scaled_uncropped_to_temp_image_x(float x) {
  return x - static_cast<float>(temp_raster_info->x0);
}
float scaled_uncropped_to_temp_image_y(float y) {
  return y - static_cast<float>(temp_raster_info->y0);
}

void set_node_line(node *n) {
  if (n_pixels < 2) return;
  const int32_t stride = round4(n_pixels);
  const int elnum = n->elnum < 1 ? 1 : (n->elnum > 4 ? 4 : n->elnum);
  const int64_t bytes =
      static_cast<int64_t>(elnum) * stride * static_cast<int64_t>(sizeof(int32_t));
  // A size the allocator cannot express counts as exhausted memory.
  auto *block = static_cast<int32_t *>(
      malloc_check_fun(bytes > INT32_MAX ? -1 : static_cast<int>(bytes), 0, 0));
  for (int e = 0; e < elnum; e++) n->line[e] = block + static_cast<ptrdiff_t>(e) * stride;
}

void free_node_line(node *n) {
  if (n->line[0] != &n->value[0] && n->line[0] != nullptr) free_check_fun(n->line[0], 0, 0);
  for (int e = 0; e < 4; e++) n->line[e] = &n->value[e];
}

void set_node_array_lines(node **nodes, int count) {
  for (int i = 0; i < count; i++) set_node_line(nodes[i]);
}

void free_node_array_lines(node **nodes, int count) {
  for (int i = 0; i < count; i++) free_node_line(nodes[i]);
}

void fill_node_line_with_const_value(node *n) {
  const int elnum = n->elnum > 4 ? 4 : n->elnum;
  for (int e = 0; e < elnum; e++) {
    int32_t *line = n->line[e];
    if (line == &n->value[e]) continue;  // no line block: the value is the line
    const int32_t v = n->value[e];
    for (int32_t k = 0, end = n_pixels; k < end; k++) line[k] = v;
  }
}
