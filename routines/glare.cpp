// Glare (see glare.h): the front end with its pre-blur, reduced resolution
// and threshold; the region search that puts one glare on every bright
// region; and the cached glare mask that the convolution stamps at every
// bright pixel through a float accumulator in the long image.
#include "routines/glare.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "evaluator/render_context.h"
#include "filters/filters.h"
#include "language/user_abort.h"
#include "routines/lens_flare.h"
#include "runtime/abort.h"
#include "runtime/errors.h"
#include "runtime/memory.h"
#include "runtime/runner.h"

namespace {

constexpr float CONVOLVE_LIMIT = 100.0f;  // cost estimate above which convolve 1 refuses

// The centroid drawing's parameters, set by glare_image_3 before the search.
struct centroid_params {
  int16_t *planes[3];         // the image planes the glares are added to
  const LensFlareDesc *glare; // the glare drawn
  float hw, hh;               // half-extents, pixels
  float scale[3];             // colour scale per channel
  float saturation, rotate;   // rotate in degrees
  float cap;                  // colour cap per channel
};
centroid_params cp;

// The cached mask and its key.
struct glare_mask {
  float *plane[3] = {nullptr, nullptr, nullptr};  // mask width x mask height, fix units
  int width = 0, height = 0;                       // odd, at least 3
  const LensFlareDesc *glare = nullptr;            // key: record and drawing parameters
  float size_x = -1, size_y = -1, saturation = 0, rotate = 0;
};
glare_mask mask;

// Argument slots of the convolution and estimate workers.
struct convolve_job {
  const int16_t *src;
  const float *mask;
  int mask_width, mask_height;
  float factor;
  float *acc;
  int16_t *dst;
  int width, height;
  int16_t *planes3[3];
  int count;
};
convolve_job cj;

void clear_planes(int16_t *planes[3]) {
  const unsigned bytes = static_cast<unsigned>(temp_pixel_count) * 2u;
  for (int c = 0; c < 3; c++) mp_memset_fun(planes[c], 0, bytes);
}

inline bool lit(int16_t *planes[3], size_t i) {
  return planes[0][i] > 0 || planes[1][i] > 0 || planes[2][i] > 0;
}

// Temporarily gives the temp-image size variables another size, so the
// lens-flare drawing can draw into a mask; restored on every exit.
class temp_size_scope {
 public:
  temp_size_scope(int w, int h) : w_(temp_width), h_(temp_height), n_(temp_pixel_count) {
    temp_width = w;
    temp_height = h;
    temp_pixel_count = w * h;
  }
  ~temp_size_scope() {
    temp_width = w_;
    temp_height = h_;
    temp_pixel_count = n_;
  }
  temp_size_scope(const temp_size_scope &) = delete;
  temp_size_scope &operator=(const temp_size_scope &) = delete;

 private:
  int32_t w_, h_, n_;
};

int32_t trunc_clamped(double v, int32_t lo, int32_t hi) {
  if (!(v == v)) return lo;
  return static_cast<int32_t>(std::clamp(v, static_cast<double>(lo), static_cast<double>(hi)));
}

}  // namespace

// --- Region search --------------------------------------------------------

void add_to_centroid(int x, int y, int16_t *planes[3], int direction, int64_t sums[3],
                     double *sum_x, double *sum_y) {
  const int w = temp_width, h = temp_height;
  if (x < 0 || x >= w || y < 0 || y >= h ||
      !lit(planes, static_cast<size_t>(y) * w + static_cast<size_t>(x))) {
    Q_error(7, "add_to_centroid: start point was 0");
    return;
  }
  // Pending seeds: a pixel from which a run is taken. A seed whose pixel was
  // taken meanwhile is dropped when popped.
  struct seed {
    int x, y;
  };
  std::vector<seed> stack;
  stack.push_back({x, y});
  const int first_step = direction < 0 ? -1 : 1;
  while (!stack.empty()) {
    const seed s = stack.back();
    stack.pop_back();
    const size_t row = static_cast<size_t>(s.y) * w;
    if (!lit(planes, row + s.x)) continue;
    int l = s.x, r = s.x;
    while (l > 0 && lit(planes, row + l - 1)) l--;
    while (r < w - 1 && lit(planes, row + r + 1)) r++;
    for (int i = l; i <= r; i++) {
      const size_t k = row + i;
      const int32_t cr = planes[0][k], cg = planes[1][k], cb = planes[2][k];
      sums[0] += cr;
      sums[1] += cg;
      sums[2] += cb;
      const double wgt = static_cast<float>(cr + cg + cb) / 4096.0f;
      *sum_x += i * wgt;
      *sum_y += s.y * wgt;
      planes[0][k] = planes[1][k] = planes[2][k] = 0;
    }
    // One seed per run of lit pixels under the taken run, in the row behind
    // first, so the row ahead is taken next.
    for (int step : {-first_step, first_step}) {
      const int ny = s.y + step;
      if (ny < 0 || ny >= h) continue;
      const size_t nrow = static_cast<size_t>(ny) * w;
      for (int i = l; i <= r; i++) {
        if (lit(planes, nrow + i) && (i == l || !lit(planes, nrow + i - 1)))
          stack.push_back({i, ny});
      }
    }
  }
}

void process_centroids(int16_t *planes[3], centroid_draw_fun draw) {
  const int w = temp_width, h = temp_height;
  const double W = static_cast<double>(frame_width);
  const float k = W > 0 ? static_cast<float>((1.0 / (W * W)) * 10000.0) : 0.0f;
  for (int y = 0; y < h; y++) {
    if ((y & 15) == 0 && check_pointer_abort()) return;
    const size_t row = static_cast<size_t>(y) * w;
    for (int x = 0; x < w; x++) {
      if (!lit(planes, row + x)) continue;
      int64_t sums[3] = {0, 0, 0};
      double sx = 0, sy = 0;
      add_to_centroid(x, y, planes, 1, sums, &sx, &sy);
      float colour[3];
      for (int c = 0; c < 3; c++) colour[c] = static_cast<float>(sums[c]) / 4096.0f;
      const float total = colour[0] + colour[1] + colour[2];
      if (!(total > 0)) continue;  // no brightness to weigh a centre by
      const float cx = static_cast<float>(sx * (1.0 / total));
      const float cy = static_cast<float>(sy * (1.0 / total));
      for (float &c : colour) c *= k;
      draw(cx, cy, colour);
      if (abort_requested_p()) return;  // the drawing polls; the render is abandoned
    }
  }
}

void draw_glare_at_centroid(float x, float y, const float colour[3]) {
  float c[3];
  bool any = false;
  for (int i = 0; i < 3; i++) {
    c[i] = std::min(cp.cap, cp.scale[i] * colour[i]);
    if (c[i] > 0.005f) any = true;
  }
  if (!any) return;
  draw_lens_flare(cp.planes, cp.glare, x, y, x, y, 1.0f, cp.saturation, cp.hw, cp.hh, cp.rotate,
                  c, c, c, 0, 1);
}

// --- Mask -------------------------------------------------------------------

int glare_mask_width() { return mask.width; }
int glare_mask_height() { return mask.height; }
float *glare_mask_plane(int channel) {
  return channel >= 0 && channel < 3 ? mask.plane[channel] : nullptr;
}

void free_glare_mask() {
  for (float *&p : mask.plane) {
    if (p) free_big_check_fun(p);
    p = nullptr;
  }
  mask.width = mask.height = 0;
  mask.glare = nullptr;
  mask.size_x = mask.size_y = -1;
}

void convert_glare_mask_to_floats() {
  const size_t n = static_cast<size_t>(mask.width) * static_cast<size_t>(mask.height);
  for (float *p : mask.plane) {
    if (!p) continue;
    const int16_t *s = reinterpret_cast<const int16_t *>(p);
    // From the last element down: element i as float covers the int16
    // elements 2i and 2i + 1, which were read before.
    for (size_t i = n; i-- > 0;) {
      const float v = static_cast<float>(s[i]);
      p[i] = v;
    }
  }
}

void maybe_make_glare_mask(const LensFlareDesc *glare, float size_x, float size_y,
                           float saturation, float rotate) {
  if (mask.plane[0] && mask.glare == glare && mask.size_x == size_x && mask.size_y == size_y &&
      mask.saturation == saturation && mask.rotate == rotate)
    return;
  // The key is recorded only once the mask is complete, so a drawing that
  // aborts or is interrupted leaves a mask the next call rebuilds.
  free_glare_mask();

  const float m = get_lens_flare_max_radius(glare);
  const int w = temp_width, h = temp_height;
  const float aspect = y_scale > 0 ? y_scale : 1.0f;
  const int half_w = std::min(w, trunc_clamped(size_x * m + 1.5, 0, INT32_MAX / 4));
  const int half_h =
      std::min(h, trunc_clamped(m * (size_y * (1.0f / aspect)) + 1.5, 0, INT32_MAX / 4));
  mask.width = std::max(3, 2 * half_w + 1);
  mask.height = std::max(3, 2 * half_h + 1);
  const int64_t bytes = static_cast<int64_t>(mask.width) * mask.height * 4;
  if (bytes > INT32_MAX) {
    const int64_t wanted = bytes;
    free_glare_mask();
    Q_error(8, "Vazadara ran out of memory trying to allocate %ld bytes for images.\nNot enough memory.\n",
            static_cast<long>(wanted));
    abort_to_top_level_cxx(-100);
  }
  for (float *&p : mask.plane) {
    p = static_cast<float *>(malloc_big_check_fun(static_cast<int>(bytes)));
    mp_memset_fun(p, 0, static_cast<unsigned>(bytes));
  }
  {
    temp_size_scope scope(mask.width, mask.height);
    int16_t *q[3];
    for (int c = 0; c < 3; c++) q[c] = reinterpret_cast<int16_t *>(mask.plane[c]);
    const float one[3] = {1, 1, 1};
    const float cx = static_cast<float>(mask.width >> 1), cy = static_cast<float>(mask.height >> 1);
    draw_lens_flare(q, glare, cx, cy, cx, cy, 1.0f, saturation, size_x, size_y, rotate, one, one,
                    one, 1, 0);
  }
  if (abort_requested_p()) return;  // not widened, and rebuilt next time
  convert_glare_mask_to_floats();
  if (abort_requested_p()) return;
  mask.glare = glare;
  mask.size_x = size_x;
  mask.size_y = size_y;
  mask.saturation = saturation;
  mask.rotate = rotate;
}

// --- Convolution ------------------------------------------------------------

void add_scaled_mask_to_float_image(const float *m, float factor, int mask_width,
                                    int mask_height, float *image, int width, int height,
                                    int corner_x, int corner_y, int worker_index,
                                    int worker_count) {
  if (worker_count < 1) worker_count = 1;
  const int j0 = std::max(0, -corner_x), j1 = std::min(mask_width, width - corner_x);
  if (j0 >= j1) return;
  for (int i = 0; i < mask_height; i++) {
    const int ty = corner_y + i;
    if (ty < 0 || ty >= height || ty % worker_count != worker_index) continue;
    float *dst = image + static_cast<size_t>(ty) * width + corner_x;
    const float *src = m + static_cast<size_t>(i) * mask_width;
    for (int j = j0; j < j1; j++) dst[j] += factor * src[j];
  }
}

namespace {

// Every worker walks all source rows and adds into the target rows whose
// index is its worker index modulo the worker count; each target cell thus
// gets its stamps in source order whatever the worker count.
int forked_convolve_to_long_image_1() {
  int index = 0, workers = 1;
  get_processor_info(&index, &workers);
  if (workers < 1) workers = 1;
  const int w = cj.width, h = cj.height, mw = cj.mask_width, mh = cj.mask_height;
  const int hx = mw / 2, hy = mh / 2;
  for (int y = 0; y < h; y++) {
    if ((y & 3) == 0 && check_pointer_abort()) return 0;
    const int16_t *row = cj.src + static_cast<size_t>(y) * w;
    for (int i = 0; i < mh; i++) {
      // The mask may be as tall as the image (its radii come from the glare
      // file), so one source row can take long: poll within it as well.
      if ((i & 15) == 15 && check_pointer_abort()) return 0;
      const int ty = y - hy + i;
      if (ty < 0 || ty >= h || ty % workers != index) continue;
      float *dst = cj.acc + static_cast<size_t>(ty) * w;
      const float *mrow = cj.mask + static_cast<size_t>(i) * mw;
      for (int x = 0; x < w; x++) {
        const int v = row[x];
        if (v <= 0) continue;
        const float u = static_cast<float>(v) * cj.factor / 4096.0f;
        const int corner = x - hx;
        const int j0 = std::max(0, -corner), j1 = std::min(mw, w - corner);
        float *d = dst + corner;
        for (int j = j0; j < j1; j++) d[j] += u * mrow[j];
      }
    }
  }
  return 0;
}

int16_t sat16(float v) {
  if (!(v == v)) return 0;
  if (v >= 32767.0f) return 32767;
  if (v <= -32767.0f) return -32767;
  return static_cast<int16_t>(static_cast<int32_t>(v));
}

int forked_screen_float_to_short_image() {
  int start = 0, count = 0;
  get_processor_chunk(cj.count, &start, &count);
  for (int i = start; i < start + count; i++) {
    const float a = cj.dst[i], f = cj.acc[i];
    cj.dst[i] = sat16(a + f - f * a / 4096.0f);
  }
  return 0;
}

int forked_add_float_to_short_image() {
  int start = 0, count = 0;
  get_processor_chunk(cj.count, &start, &count);
  for (int i = start; i < start + count; i++) {
    const float f = cj.acc[i];
    const float t = (f == f) ? std::trunc(std::clamp(f, -70000.0f, 70000.0f)) : 0.0f;
    cj.dst[i] = sat16(static_cast<float>(cj.dst[i]) + t);
  }
  return 0;
}

int forked_estimate_convolve_3_time() {
  int start = 0, count = 0;
  get_processor_chunk(cj.count, &start, &count);
  int n = 0;
  for (int i = start; i < start + count; i++)
    if (lit(cj.planes3, static_cast<size_t>(i))) n++;
  set_proc_temp_sum(n);
  return 0;
}

}  // namespace

void convolve_images_3(int16_t *src[3], int width, int height, float *m[3], int mask_width,
                       int mask_height, const float scale[3], int16_t *dst[3], int screen) {
  if (width <= 0 || height <= 0) return;
  const int count = width * height;
  for (int k = 0; k < 3; k++) {
    if (!(scale[k] > 0)) continue;
    maybe_make_long_image(width, height);
    float *acc = long_image_float(static_cast<size_t>(count));
    mp_memset_fun(acc, 0, static_cast<unsigned>(count) * 4u);
    cj.src = src[k];
    cj.mask = m[k];
    cj.mask_width = mask_width;
    cj.mask_height = mask_height;
    cj.factor = scale[k];
    cj.acc = acc;
    cj.dst = dst[k];
    cj.width = width;
    cj.height = height;
    cj.count = count;
    fork_processes(forked_convolve_to_long_image_1);
    if (abort_requested_p()) return;
    fork_processes(screen ? forked_screen_float_to_short_image : forked_add_float_to_short_image);
  }
}

float estimate_convolve_3_time(int16_t *planes[3], int pixel_count, int mask_size) {
  clear_proc_temp_sums();
  for (int c = 0; c < 3; c++) cj.planes3[c] = planes[c];
  cj.count = pixel_count;
  fork_processes(forked_estimate_convolve_3_time);
  return static_cast<float>(get_proc_total_sum()) * static_cast<float>(mask_size) * 1e-7f;
}

// --- Front end --------------------------------------------------------------

void glare_image_3(int16_t *planes[3], int16_t *scratch[3], int count, const fix threshold[3],
                   int pre_blur, int size_x, int size_y, const fix colour[3], fix saturation,
                   int type, int convolve, fix rotate, int res_factor) {
  if ((colour[0] == 0 && colour[1] == 0 && colour[2] == 0) || size_x == 0 || size_y == 0) {
    clear_planes(planes);
    return;
  }
  maybe_load_glares();
  const int n_glares = get_n_glares();
  if (n_glares <= 0) {
    clear_planes(planes);
    return;
  }
  if (type < 0 || type >= n_glares) {
    Q_error(8, "glare type %d is out of bounds: 0 - %d.", type, n_glares);
    type = 0;
  }
  const LensFlareDesc *glare = get_glares()[type];
  count = count >= 3 ? 3 : 1;

  const int w = temp_width, h = temp_height;
  for (int c = 0; c < count; c++)
    blur_image(planes[c], scratch[c], pre_blur, pre_blur, 1, 3, 4096, 0, 0, w, h);

  const int g = std::clamp(res_factor, 0, 4);
  if (g > 0) {
    average_down_short_images(scratch, count, g, planes[0]);
    size_x >>= g;
    size_y >>= g;
  }
  {
    // The resolution globals are scaled while the glare is made at a
    // reduced level, and put back on every exit.
    std::unique_ptr<reduced_resolution_scope> reduced;
    if (g > 0) reduced = std::make_unique<reduced_resolution_scope>(static_cast<unsigned>(g));
    const int n = temp_pixel_count;
    clear_planes(planes);
    if (count == 1) {
      const unsigned bytes = static_cast<unsigned>(n) * 2u;
      mp_memcpy_fun(scratch[1], scratch[0], bytes);
      mp_memcpy_fun(scratch[2], scratch[0], bytes);
    }
    const int thr[3] = {threshold[0], threshold[1], threshold[2]};
    threshold_images_3(scratch, thr, scale_for_threshold_3(thr), n);

    if (convolve <= 0) {
      cp.glare = glare;
      for (int c = 0; c < 3; c++) {
        cp.planes[c] = planes[c];
        cp.scale[c] = static_cast<float>(colour[c]) / 4096.0f;
      }
      cp.hw = static_cast<float>(size_x) / 4096.0f;
      cp.hh = static_cast<float>(size_y) / 4096.0f;
      cp.saturation = static_cast<float>(saturation) / 4096.0f;
      cp.rotate = static_cast<float>(rotate) / 4096.0f;
      cp.cap = 1.0f;
      process_centroids(scratch, draw_glare_at_centroid);
    } else {
      maybe_make_glare_mask(glare, static_cast<float>(size_x) / 4096.0f,
                            static_cast<float>(size_y) / 4096.0f,
                            static_cast<float>(saturation) / 4096.0f,
                            static_cast<float>(rotate) / 4096.0f);
      if (abort_requested_p()) return;  // the mask is incomplete; the render is abandoned
      if (convolve == 1) {
        const float e = estimate_convolve_3_time(scratch, n, mask.width * mask.height);
        if (e > CONVOLVE_LIMIT) {
          Q_error(7,
                  "Convolve would be slow: %.0f/%.0f, aborting.(Use convolve: Even_if_slow to "
                  "proceed.)",
                  static_cast<double>(e), static_cast<double>(CONVOLVE_LIMIT));
          reduced.reset();
          clear_planes(planes);
          return;
        }
      }
      const double W = static_cast<double>(frame_width);
      const float k = W > 0 ? static_cast<float>((1.0 / (W * W)) * 10000.0) : 0.0f;
      float factors[3];
      for (int c = 0; c < 3; c++) factors[c] = static_cast<float>(colour[c]) * k / 4096.0f;
      convolve_images_3(scratch, temp_width, temp_height, mask.plane, mask.width, mask.height,
                        factors, planes, 1);
    }
  }
  if (g > 0) interpolate_up_short_images(planes, 3, g, scratch[0]);
}
