// The defocus kernel and gamma tables: one quadrant of a flat kernel (circle,
// hexagon or octagon, upright or rotated, stretched by separate x and y
// radii) with per-row extents of its full cells, the visible-area factors
// for kernels cut by the image border, and the forward and inverse gamma
// tables. Every table remembers what it was built for and is rebuilt only
// when a request differs.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "evaluator/render_context.h"
#include "filters/filters.h"
#include "filters/filters_internal.h"
#include "runtime/fixmath.h"
#include "runtime/memory.h"
#include "runtime/numeric.h"
#include "runtime/runner.h"

// Cells and table entries are fixed-point numbers with 4096 as 1.0. make_circle_tables turns a
// request into radii, edge limits and a size through defocus_kernel_size_of, reallocates when the
// size changes, runs one fill for the shape, and then derives the area factors from the finished
// cells. The gamma setters and the plane passes leave their arguments in file-level slots and fork
// workers that each handle one chunk of the range. Both gamma fills use the same slots, so two
// fills must not overlap. A plane pass reads whichever forward table was set last.
int16_t *circles_table = nullptr;
// Index of the last full cell in each row, or -1 when a subpixel row has none.
int32_t *circles_row_extent = nullptr;
float *circles_area_table = nullptr;
int32_t circles_cols = 0;
int32_t circles_rows = 0;

int32_t *gamma_table = nullptr;
int32_t *gamma_table2 = nullptr;

namespace {

// Inputs 0 to 4096 inclusive; the extra entry lets gamma_table2_lookup read k + 1 when k is 4095.
constexpr int kGammaEntries = 4097;

// The request the kernel tables were last built for.
struct circle_request {
  // Holds the radii as the caller passed them, before shape factors and the lower limit, so
  // repeated calls compare equal.
  float rx, ry, out_factor;
  int subpixel, width, height, shape;
};
circle_request remembered{};

// Remembered parameters of the two gamma tables (no request matches at
// first), and the inverse table's maximum.
float gamma1_power = -1.0e30f, gamma1_scale = 1.0e30f;
float gamma2_power = -1.0e30f, gamma2_scale = 1.0e30f;
int32_t gamma2_max = 0;

// Worker slots of the table fills and the plane pass.
float fill_power = 1.0f, fill_scale = 1.0f;
int16_t *gamma_plane = nullptr;
int gamma_count = 0;

// Indexed by shape. Shapes 1 and 2 are the same hexagon a quarter turn apart, so their x and y
// factors are swapped.
const float shape_factor_x[5] = {1.0f, 1.1f, 0.9526f, 0.97368f, 1.0539f};
const float shape_factor_y[5] = {1.0f, 0.9526f, 1.1f, 0.97368f, 1.0539f};

int16_t *cell_row(int r) { return circles_table + static_cast<ptrdiff_t>(r) * circles_cols; }

// fix_sqrt for values past int32: where the 32-bit form does not overflow
// the result is fix_sqrt's own.
int32_t fix_sqrt64(int64_t v) {
  // The root of a fixed-point v is sqrt(v * 4096): 4096000000 (1000000.0) gives 4096000 (1000.0).
  // Squared distances leave the int32 range at about 724 pixels.
  if (v <= INT32_MAX) return fix_sqrt(static_cast<fix>(v));
  return static_cast<int32_t>(std::sqrt(static_cast<double>(v) * 4096.0));
}

int forked_fill_gamma_table() {
  int start = 0, count = 0;
  get_processor_chunk(kGammaEntries, &start, &count);
  for (int i = start; i < start + count; i++) {
    const float v = static_cast<float>(i) * (1.0f / 4096.0f);
    float p = static_cast<float>(std::pow(static_cast<double>(v), static_cast<double>(fill_power)));
    // Keeps the curve between v / 16 and 16 * v, which limits its slope near black. With power 0.5
    // and scale 1, entry 1 would be 1/64 but is held to 1/256 and stored as 16.
    p = fclamp(p, static_cast<float>(i) * (1.0f / 65536.0f), static_cast<float>(i) * (1.0f / 256.0f));
    gamma_table[i] = float_to_fix_round(p * fill_scale);
  }
  return 0;
}

int forked_fill_gamma_table2() {
  int start = 0, count = 0;
  get_processor_chunk(kGammaEntries, &start, &count);
  const float e = 1.0f / fill_power;
  for (int i = start; i < start + count; i++) {
    const float p = static_cast<float>(std::pow(static_cast<double>(static_cast<float>(i) * (1.0f / 4096.0f)),
                                                static_cast<double>(e)));
    const float q = fmin2(p, static_cast<float>(i) * (1.0f / 256.0f));
    int32_t v = float_to_fix_round(q * fill_scale);
    // A scale of 8 takes entry 4096 to 32768, one more than int16 can hold.
    if (v >= 32768) v = 32767;
    gamma_table2[i] = v;
  }
  return 0;
}

int forked_gamma_image() {
  int start = 0, count = 0;
  get_processor_chunk(gamma_count, &start, &count);
  const int32_t *t = gamma_table;
  for (int i = start; i < start + count; i++) {
    const int32_t s = gamma_plane[i];
    // Samples of 4096 and above read entry 4095, not 4096. With power 1 and scale 8 that yields
    // 32760, which still fits the int16 plane, where 32768 would not.
    const int32_t v = s < 0 ? t[0] : s >= 4096 ? t[4095] : t[s];
    gamma_plane[i] = vzf_wrap16(v);
  }
  return 0;
}

int32_t *alloc_gamma() {
  return static_cast<int32_t *>(malloc_check_fun(kGammaEntries * 4 + 4, 0, 0));
}

// Full cells 0 .. full - 1, the partial cell `full` when full < end, zeros
// after; the extent of the row is full - 1.
void set_row(int r, int full, int end, int32_t partial) {
  int16_t *row = cell_row(r);
  // The table is reused when its size is unchanged, so cells of the previous kernel have to be
  // cleared.
  for (int c = 0; c < circles_cols; c++) row[c] = 0;
  for (int c = 0; c < full; c++) row[c] = 4096;
  if (full < end && full < circles_cols) row[full] = static_cast<int16_t>(partial);
  circles_row_extent[r] = full - 1;
}

int cap_cells(int v) {
  if (v < 0) v = 0;
  return v > circles_cols ? circles_cols : v;
}

}  // namespace

// --- Kernel tables -------------------------------------------------------------------

void fill_circles_table_with_circle(float rx, float ry, int subpixel, fix inner, fix outer) {
  // Distances are measured in x pixels, with rows stretched by rx / ry. For rx = 4 and ry = 2, row
  // 2, column 1 lies at sqrt(4 * 4 + 1) = 4.12; with a subpixel outer limit of 5.0 the cell gets
  // about 0.88.
  const float q = rx / ry;
  const int64_t e = float_to_fix_round(q * q);
  for (int i = 0; i < circles_rows; i++) {
    int16_t *row = cell_row(i);
    // In whole-pixel mode a row without a full cell still reports extent 0.
    int32_t extent = subpixel ? -1 : 0;
    const int64_t ii = static_cast<int64_t>(i) * i;
    for (int j = 0; j < circles_cols; j++) {
      const int64_t jj = static_cast<int64_t>(j) * j;
      const int32_t d = fix_sqrt64(e * ii + 4096 * jj);
      if (d <= inner) {
        row[j] = 4096;
        // Distance grows with j, so the last assignment is the last full cell of the row.
        extent = j;
      } else if (d < outer) {
        row[j] = static_cast<int16_t>(outer - d);
      } else {
        row[j] = 0;
      }
    }
    circles_row_extent[i] = extent;
  }
}

void fill_circles_table_with_hex_or_oct(float rx, float ry, int subpixel, int shape) {
  if (shape != 1 && shape != 3) {
    printf("fill_circles_table_with_hex_or_oct: bad shape %d \n", shape);
    fill_circles_table_with_circle(rx, ry, subpixel, float_to_fix_round(rx), float_to_fix_round(rx));
    return;
  }
  // The half pixel moves the edge from the centre of the outermost pixel to its border.
  const float A = rx + 0.5f, B = ry + 0.5f;
  int last = static_cast<int>(static_cast<double>(B) + 0.25);
  if (last > circles_rows - 1) last = circles_rows - 1;
  for (int k = 0; k <= last; k++) {
    // Half-width of row k. With shape 1 and rx = ry = 4, row 1 has w = 4.0: five full cells in
    // whole-pixel mode, or four full cells and a half cell in subpixel mode.
    fix w;
    if (shape == 1)
      w = float_to_fix_round((1.0f + static_cast<float>(k) * (-0.5f) / B) * A);
    else
      w = float_to_fix_round(fmin2(1.0f, 1.4142f - static_cast<float>(k) / B) * A);
    int full, end;
    int32_t u = 0;
    if (!subpixel) {
      full = (w + 4096) >> 12;
      if (full < 1) full = 1;
      end = full;
    } else {
      u = w + 2048;
      full = u >> 12;
      end = full + 1;
    }
    full = cap_cells(full);
    end = cap_cells(end);
    // If full was capped to the column count, end equals it and set_row writes no partial cell.
    set_row(k, full, end, u - 4096 * full);
  }
  if (subpixel && last > 0) {
    // The top row covers only part of its pixel vertically.
    int64_t v = static_cast<int64_t>(float_to_fix_round(ry + 0.75f)) - 4096 * static_cast<int64_t>(last);
    if (v < 0) v = 0;
    if (v > 4096) v = 4096;
    circles_row_extent[last] = -1;
    int16_t *row = cell_row(last);
    for (int c = 0; c < circles_cols; c++) row[c] = static_cast<int16_t>((row[c] * v) >> 12);
  }
  // Whole-pixel mode keeps cell 0 full in the rows beyond the shape, so their extent is 0 instead
  // of -1.
  for (int k = last + 1; k < circles_rows; k++) {
    if (subpixel)
      set_row(k, 0, 0, 0);
    else
      set_row(k, 1, 1, 0);
  }
}

void fill_circles_table_with_hexr_or_octr(float rx, float ry, int subpixel, int shape) {
  if (shape != 2 && shape != 4) {
    printf("fill_circles_table_with_hex_or_oct: bad shape %d \n", shape);
    fill_circles_table_with_circle(rx, ry, subpixel, float_to_fix_round(rx), float_to_fix_round(rx));
    return;
  }
  const float A = rx + 0.5f, B = ry + 0.5f;
  for (int i = 0; i < circles_rows; i++) {
    const float h = static_cast<float>(i) / B;
    fix w;
    bool shallow;
    // Shape 2 keeps its full width up to half height and then narrows to a point. Shape 4 takes
    // the nearer of two edges that meet at h = 0.7071.
    if (shape == 2) {
      w = float_to_fix_round(fmin2(1.0f, h * (-2.0f) + 2.0f) * A);
      shallow = h >= 0.5f;
    } else {
      w = float_to_fix_round(fmin2(h * (-0.4142f) + 1.0f, h * (-2.4142f) + 2.4142f) * A);
      shallow = static_cast<double>(h) >= 0.7071;
    }
    int full, end;
    if (!subpixel) {
      full = (w + 4096) >> 12;
      if (full < 1) full = 1;
      end = full;
    } else if (shallow) {
      // On the shallow edge the width changes by more than a cell per row when rx and ry are
      // similar, so the falloff is spread over two cells. For w = 2.5, cells 0 and 1 are full and
      // the next two get 0.75 and 0.25; the sum is w + 0.5, as on the steep edge.
      full = w >> 12;
      end = full + 2;
    } else {
      full = (w + 2048) >> 12;
      end = full + 1;
    }
    full = cap_cells(full);
    end = cap_cells(end);
    int16_t *row = cell_row(i);
    for (int c = 0; c < circles_cols; c++) row[c] = 0;
    for (int c = 0; c < full; c++) row[c] = 4096;
    if (shallow && subpixel) {
      for (int c = full; c < end; c++) {
        const int64_t v = static_cast<int64_t>(w) + 4096 - 4096 * static_cast<int64_t>(c);
        row[c] = static_cast<int16_t>((v > 0 ? v : 0) >> 1);
      }
    } else if (full < end) {
      row[full] = static_cast<int16_t>(w + 2048 - 4096 * full);
    }
    circles_row_extent[i] = full - 1;
  }
}

void fill_circles_area_table(float out_factor) {
  const int rows = circles_rows, cols = circles_cols;
  if (rows <= 0 || cols <= 0) return;
  // Column sums, row sums and the total in 64 bits: a large kernel's total
  // does not fit 32 bits.
  int64_t total = 0;
  float *F = circles_area_table;
  const float unit = 1.0f / 4096.0f;
  // The guard below frees this buffer on every exit from the function, including unwinding.
  int64_t *colsum = static_cast<int64_t *>(malloc_check_fun(cols * 8, 0, 0));
  struct freer {
    int64_t *p;
    ~freer() { free_check_fun(p, 0, 0); }
  } guard{colsum};
  for (int c = 0; c < cols; c++) colsum[c] = 0;
  for (int r = 0; r < rows; r++) {
    const int16_t *row = cell_row(r);
    for (int c = 0; c < cols; c++) {
      colsum[c] += row[c];
      total += row[c];
    }
  }
  // Entry (r, c) first collects the weight of the whole kernel visible from r rows before the
  // centre and c columns before it. Entry 0 is the bare quadrant. A 2 by 2 quadrant of full cells
  // gives 4 and 6 in row 0, then 6 and 9 in row 1, 9 being the uncut 3 by 3 kernel.
  F[0] = static_cast<float>(total) * unit;
  for (int c = 1; c < cols; c++) F[c] = F[c - 1] + static_cast<float>(colsum[c]) * unit;
  for (int r = 1; r < rows; r++) {
    const int16_t *row = cell_row(r);
    // Starts with the whole row, then adds cells 1 to c again for their mirror images left of the
    // centre.
    int64_t s = 0;
    for (int c = 0; c < cols; c++) s += row[c];
    float *Fr = F + static_cast<ptrdiff_t>(r) * cols;
    const float *Fp = Fr - cols;
    Fr[0] = Fp[0] + static_cast<float>(s) * unit;
    for (int c = 1; c < cols; c++) {
      s += row[c];
      Fr[c] = Fp[c] + static_cast<float>(s) * unit;
    }
  }
  // The sums become multipliers, so a larger visible area gives a smaller factor.
  for (int i = 0; i < rows * cols; i++) F[i] = out_factor / F[i];
}

defocus_kernel_size defocus_kernel_size_of(float rx, float ry, int subpixel, int width, int height,
                                           int shape) {
  defocus_kernel_size k{};
  if (shape >= 0 && shape <= 4) {
    rx *= shape_factor_x[shape];
    ry *= shape_factor_y[shape];
  }
  // The lower limit keeps the ratio below from dividing by zero.
  k.rx = static_cast<float>(std::fmax(static_cast<double>(rx), 0.001));
  k.ry = static_cast<float>(std::fmax(static_cast<double>(ry), 0.001));
  const fix R = float_to_fix_round(k.rx);
  const fix ratio = float_to_fix_round(k.ry / k.rx);
  fix m;
  if (subpixel) {
    // Subpixel cells fade from full at R to zero at R + 1. Whole-pixel mode uses one hard limit at
    // R + 0.5, so no cell is partial.
    m = R + 4096;
    k.inner = R;
    k.outer = R + 4096;
  } else {
    m = (2 * R + 4096) >> 1;
    k.inner = k.outer = m;
  }
  // For rx = 4 and ry = 2 in subpixel mode, m is 5.0, giving 6 columns and, from 5.0 * 0.5 = 2.5,
  // 3 rows. A width or height below 2 gives a size of 0, which make_circle_tables treats as no
  // kernel.
  k.cols = imin((m >> 12) + 1, width / 2);
  k.rows = imin((fix_mult_safe(m, ratio) >> 12) + 1, height / 2);
  return k;
}

void make_circle_tables(float rx, float ry, float out_factor, int subpixel, int width, int height,
                        int shape) {
  // The null test is needed because free_circle_tables leaves width, height and shape as they
  // were.
  if (circles_table != nullptr && rx == remembered.rx && ry == remembered.ry &&
      out_factor == remembered.out_factor && subpixel == remembered.subpixel &&
      width == remembered.width && height == remembered.height && shape == remembered.shape)
    return;
  remembered = {rx, ry, out_factor, subpixel, width, height, shape};
  const defocus_kernel_size k = defocus_kernel_size_of(rx, ry, subpixel, width, height, shape);
  rx = k.rx;
  ry = k.ry;
  const fix inner = k.inner, outer = k.outer;
  const int cols = k.cols, rows = k.rows;
  if (cols != circles_cols || rows != circles_rows || circles_table == nullptr) {
    int16_t *t = circles_table;
    float *a = circles_area_table;
    int32_t *e = circles_row_extent;
    // The globals are cleared before the frees, so none of them points to released memory while
    // the new tables are allocated.
    circles_table = nullptr;
    circles_area_table = nullptr;
    circles_row_extent = nullptr;
    circles_cols = circles_rows = 0;
    free_check_fun(t, 0, 0);
    free_check_fun(a, 0, 0);
    free_check_fun(e, 0, 0);
    if (cols <= 0 || rows <= 0) {
      remembered = {};
      return;
    }
    circles_table = static_cast<int16_t *>(malloc_check_fun(rows * cols * 2, 0, 0));
    circles_area_table = static_cast<float *>(malloc_check_fun(rows * cols * 4, 0, 0));
    circles_row_extent = static_cast<int32_t *>(malloc_check_fun(rows * 4, 0, 0));
    circles_cols = cols;
    circles_rows = rows;
  }
  switch (shape) {
    case 0:
      fill_circles_table_with_circle(rx, ry, subpixel, inner, outer);
      break;
    case 1:
    case 3:
      fill_circles_table_with_hex_or_oct(rx, ry, subpixel, shape);
      break;
    case 2:
    case 4:
      fill_circles_table_with_hexr_or_octr(rx, ry, subpixel, shape);
      break;
    default:
      printf("WARNING: Unknown defocus shape type: %d! \n", shape);
      // A circle keeps the tables readable.
      fill_circles_table_with_circle(rx, ry, subpixel, inner, outer);
      break;
  }
  // Has to run after the shape fill, since it sums the finished cells.
  fill_circles_area_table(out_factor);
}

void free_circle_tables() {
  if (circles_table == nullptr) return;
  free_check_fun(circles_table, 0, 0);
  free_check_fun(circles_area_table, 0, 0);
  free_check_fun(circles_row_extent, 0, 0);
  circles_table = nullptr;
  circles_area_table = nullptr;
  circles_row_extent = nullptr;
  circles_cols = circles_rows = 0;
  remembered.rx = remembered.ry = remembered.out_factor = 0.0f;
  remembered.subpixel = 0;
}

// --- Gamma tables --------------------------------------------------------------------

void set_gamma_table(float power, float scale) {
  // A new table holds no values yet, so the remembered pair is reset to force a fill even if the
  // request repeats.
  if (gamma_table == nullptr) {
    gamma_table = alloc_gamma();
    gamma1_power = -1.0e30f;
    gamma1_scale = 1.0e30f;
  }
  if (power == gamma1_power && scale == gamma1_scale) return;
  gamma1_power = power;
  gamma1_scale = scale;
  fill_power = power;
  fill_scale = scale;
  fork_processes(forked_fill_gamma_table);
}

void set_gamma_table2(float power, float scale) {
  if (gamma_table2 == nullptr) {
    gamma_table2 = alloc_gamma();
    gamma2_power = -1.0e30f;
    gamma2_scale = 1.0e30f;
  }
  if (power == gamma2_power && scale == gamma2_scale) return;
  gamma2_power = power;
  gamma2_scale = scale;
  // Equals entry 4096 of the table, with the same cap as the fill.
  gamma2_max = imin(float_to_fix_round(scale), 32767);
  fill_power = power;
  fill_scale = scale;
  fork_processes(forked_fill_gamma_table2);
}

int32_t gamma_table2_max() { return gamma2_max; }

float gamma_table2_lookup(float x) {
  // Written as a negated comparison so that NaN also returns 0.
  if (!(x > -1.0f)) return 0.0f;
  if (x >= 4096.0f) return static_cast<float>(gamma2_max);
  // Truncation sends x between -1 and 0 to k = 0, so those inputs extend the first segment
  // downwards.
  const int k = static_cast<int>(x);
  if (k < 0) return 0.0f;
  const int32_t a = gamma_table2[k], b = gamma_table2[k + 1];
  return static_cast<float>(a + static_cast<int32_t>((x - static_cast<float>(k)) * static_cast<float>(b - a)));
}

float get_defocus_gamma_scale(float rx, float ry, float gamma) {
  if (gamma == 1.0f) return 1.0f;
  const float area = rx * ry;
  // Approximates the kernel's pixel count, with 3.2 slightly above pi. The scale is the power of
  // two that keeps count times scale below 2^18, limited to 1 to 8. Radii of 200 give 128000, a
  // 17-bit number, so s = 1 and the scale is 2; radii of 100 give 8.
  const float n_f = static_cast<float>(static_cast<double>(area) * 3.2);
  const int n = vzf_float_to_int_trunc(n_f);
  int s = 18 - bit_length(n);
  if (s < 0) s = 0;
  return fmin2(8.0f, static_cast<float>(1 << (s > 20 ? 20 : s)));
}

void gamma_image(int16_t *plane, fix gamma) {
  if (gamma == 4096) return;
  const float power = static_cast<float>(gamma) * (1.0f / 4096.0f);
  // Replaces the forward table, so a later apply_gamma_table uses this curve unless the table is
  // set again.
  set_gamma_table(power, 1.0f);
  if (temp_pixel_count <= 0) return;
  gamma_plane = plane;
  gamma_count = temp_pixel_count;
  fork_processes(forked_gamma_image);
}

void apply_gamma_table(int16_t *plane, int count) {
  if (count <= 0) return;
  // Needs an earlier set_gamma_table call, because the worker reads gamma_table without building
  // it.
  gamma_plane = plane;
  gamma_count = count;
  fork_processes(forked_gamma_image);
}

void free_gamma_table() {
  if (gamma_table != nullptr) {
    free_check_fun(gamma_table, 0, 0);
    gamma_table = nullptr;
  }
  if (gamma_table2 != nullptr) {
    free_check_fun(gamma_table2, 0, 0);
    gamma_table2 = nullptr;
  }
  gamma1_power = gamma2_power = -1.0e30f;
}
