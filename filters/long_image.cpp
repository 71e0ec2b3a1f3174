// The long image: the one process-wide int32 plane in which whole-image
// algorithms accumulate values that do not fit a short image (blur sums,
// defocus running sums, scaled planes), shared with the mipmap pyramid.
// Also the conversions between short planes and the long image.
#include <cmath>
#include <cstdint>

#include "filters/filters.h"
#include "filters/filters_internal.h"
#include "runtime/abort.h"
#include "runtime/errors.h"
#include "runtime/memory.h"
#include "runtime/numeric.h"
#include "runtime/runner.h"

// Keeps one growable block that the long image and the mipmap share, and runs forked workers that
// scale samples into or inside it. Requests go through maybe_make_long_image_bytes, which reuses
// the block when it is large enough and otherwise replaces it, so a pointer obtained earlier may
// dangle and old samples are lost. Width and height are kept apart from the byte size, and
// divide_long_image takes its sample count from them. The scaling front ends pass arguments to
// their workers through file-level slots, so two such calls must not overlap.
int32_t *long_image_buffer = nullptr;
int32_t long_image_bytes = 0;
int32_t long_image_width = 0;
int32_t long_image_height = 0;
int32_t long_image_weight = 0;
int32_t long_image_owned = 0;

void *mipmap_buffer = nullptr;
int32_t mipmap_alloc_bytes = 0;

namespace {

// Worker arguments, written by the front ends before each fork.
const int16_t *scale_src = nullptr;
int32_t *scale_dst = nullptr;
float scale_factor = 1.0f;
int scale_count = 0;

// Workers take disjoint slices of scale_count from get_processor_chunk, so they write without
// locking.
int forked_scale_short_to_long_image() {
  int start = 0, count = 0;
  get_processor_chunk(scale_count, &start, &count);
  const float f = scale_factor;
  for (int i = start; i < start + count; i++)
    scale_dst[i] = vzf_float_to_int_trunc(static_cast<float>(scale_src[i]) * f);
  return 0;
}

int forked_scale_long_image() {
  int start = 0, count = 0;
  get_processor_chunk(scale_count, &start, &count);
  const float f = scale_factor;
  int32_t *p = long_image_buffer;
  // A factor of 1 must skip the loop for exactness as well as speed: a float holds 24 significant
  // bits, so 16777217 would come back as 16777216.
  if (f == 1.0f) return 0;
  if (f == 0.0f) {
    for (int i = start; i < start + count; i++) p[i] = 0;
    return 0;
  }
  for (int i = start; i < start + count; i++)
    p[i] = vzf_float_to_int_trunc(static_cast<float>(p[i]) * f);
  return 0;
}

}  // namespace

// Grows but never shrinks: after a request for 20000 bytes, one for 6400 returns the same block
// and long_image_bytes stays 20000. A request for 0 bytes with no block returns null.
void *maybe_make_long_image_bytes(size_t needed) {
  // The size is recorded in an int32 and passed to the allocator as an int, so anything larger
  // must stop here.
  if (needed > static_cast<size_t>(INT32_MAX)) {
    Q_error(8, "Vazadara ran out of memory trying to allocate %ld bytes for images.\nNot enough memory.\n",
            static_cast<long>(needed));
    abort_to_top_level_cxx(-100);
  }
  if (static_cast<int64_t>(needed) > long_image_bytes || long_image_buffer == nullptr) {
    if (needed == 0) return long_image_buffer;
    // The old block goes first, and the state is clear until the new one
    // exists: an out-of-memory abort leaves no dangling pointer behind.
    int32_t *old = long_image_buffer;
    const bool owned = long_image_owned != 0;
    long_image_buffer = nullptr;
    long_image_bytes = 0;
    long_image_owned = 0;
    mipmap_buffer = nullptr;
    mipmap_alloc_bytes = 0;
    if (old != nullptr && owned) free_big_check_fun(old);
    long_image_buffer = static_cast<int32_t *>(malloc_big_check_fun(static_cast<int>(needed)));
    long_image_bytes = static_cast<int32_t>(needed);
    long_image_owned = 1;
    mipmap_buffer = long_image_buffer;
    mipmap_alloc_bytes = long_image_bytes;
  }
  return long_image_buffer;
}

void maybe_make_long_image(int width, int height) {
  const int64_t w = width > 0 ? width : 0;
  const int64_t h = height > 0 ? height : 0;
  // Even two dimensions of 2^31 - 1 give a product below 2^64, so this cannot wrap. A negative
  // dimension counts as 0.
  const uint64_t needed = 4ull * static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
  maybe_make_long_image_bytes(needed > static_cast<uint64_t>(SIZE_MAX) ? SIZE_MAX
                                                                       : static_cast<size_t>(needed));
  long_image_width = width;
  long_image_height = height;
}

// The sizes drop to 0 with the block, which makes divide_long_image do nothing until the next
// maybe_make_long_image. The weight is left as it was.
void free_long_image() {
  if (long_image_buffer == nullptr) return;
  int32_t *old = long_image_buffer;
  long_image_buffer = nullptr;
  long_image_bytes = 0;
  long_image_width = 0;
  long_image_height = 0;
  long_image_owned = 0;
  mipmap_buffer = nullptr;
  mipmap_alloc_bytes = 0;
  free_big_check_fun(old);
}

void long_image_adopt_buffer(void *buffer, int32_t bytes) {
  long_image_buffer = static_cast<int32_t *>(buffer);
  long_image_bytes = bytes;
  mipmap_buffer = buffer;
  mipmap_alloc_bytes = bytes;
}

namespace {
size_t checked_bytes(size_t count, size_t size) {
  // A product that would wrap becomes SIZE_MAX, which then fails the int32 limit and aborts
  // instead of yielding a block that is too small.
  if (count > SIZE_MAX / size) return SIZE_MAX;
  return count * size;
}
}  // namespace

// The typed getters leave long_image_width and long_image_height alone, so these may describe an
// earlier request.
int32_t *long_image_int32(size_t count) {
  return static_cast<int32_t *>(maybe_make_long_image_bytes(checked_bytes(count, 4)));
}
float *long_image_float(size_t count) {
  return static_cast<float *>(maybe_make_long_image_bytes(checked_bytes(count, 4)));
}
int16_t *long_image_int16(size_t count) {
  return static_cast<int16_t *>(maybe_make_long_image_bytes(checked_bytes(count, 2)));
}
uint8_t *long_image_uint8(size_t count) {
  return static_cast<uint8_t *>(maybe_make_long_image_bytes(count));
}

void scale_short_to_long_image(const int16_t *src, int32_t *dst, float factor, int count) {
  if (count <= 0) return;
  scale_src = src;
  scale_dst = dst;
  scale_factor = factor;
  scale_count = count;
  fork_processes(forked_scale_short_to_long_image);
}

// Multiplies the samples in place by scale / long_image_weight: scale 2048 with weight 4096 gives
// 0.5, so 100 becomes 50. The weight is not updated, so a second call scales again.
void divide_long_image(fix scale) {
  if (scale == 4096 && long_image_weight == 4096) return;
  const int64_t count64 = static_cast<int64_t>(long_image_width) * long_image_height;
  if (long_image_buffer == nullptr || count64 <= 0) return;
  const int count = static_cast<int>(count64);
  // Handled before the quotient is formed, so the weight plays no part in clearing.
  if (scale == 0) {
    mp_memset_fun(long_image_buffer, 0, static_cast<unsigned>(count) * 4u);
    return;
  }
  scale_factor = (static_cast<float>(scale) * (1.0f / 4096.0f)) /
                 (static_cast<float>(long_image_weight) * (1.0f / 4096.0f));
  scale_count = count;
  fork_processes(forked_scale_long_image);
}

void set_shift_and_weight_for_divide(int *shift_out, int *weight_out, int a, int scale) {
  if (scale == 0) Q_error(8, "Warning set_shift_and_weight_for_divide has scale = 0.");
  int shift = long_image_bit_budget - bit_length(a);
  if (shift < 0) shift = 0;
  int weight = 0;
  if (scale != 0) {
    // Shifting as uint32 keeps a negative a clear of signed overflow; the cast back restores the
    // sign.
    const int64_t shifted = static_cast<int64_t>(static_cast<uint32_t>(a) << shift);
    const int64_t q = static_cast<int64_t>(static_cast<int32_t>(shifted)) / scale;
    weight = static_cast<int>(q);
    // A quotient truncated to 0 becomes 1 with the sign of scale: a = 1, shift 0 and scale 4096
    // give weight 1.
    if (weight == 0) weight = scale > 0 ? 1 : -1;
  }
  if (shift_out) *shift_out = shift;
  if (weight_out) *weight_out = weight;
}
