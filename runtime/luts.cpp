// Look-up table files resampled into the converters' tables, and the float
// sine, tangent and arcsine tables behind the fast_* functions.
#include "runtime/luts.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <bit>
#include <optional>
#include <string>

#include "platform/shown.h"
#include "runtime/abort.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/fixmath.h"
#include "runtime/memory.h"
#include "runtime/numeric.h"
#include "runtime/quoted_files.h"

std::string input_lut_path;
int input_lut_given = 0;
std::string output_lut_path;
int output_lut_given = 0;

int32_t *input_lut_256 = nullptr;
int32_t *input_lut_4096 = nullptr;
uint8_t *output_lut_8bit = nullptr;
int32_t *output_lut_4096 = nullptr;
int use_input_lut = 0;
int use_output_lut = 0;
int luts_loaded = 0;

void set_input_lut_file(const char *path) {
  input_lut_path = path;
  input_lut_given = 1;
}

void set_output_lut_file(const char *path) {
  output_lut_path = path;
  output_lut_given = 1;
}

// ---- reading a LUT file ----

// A "%d"-style integer at the start of token: optional sign, then at least
// one digit; the number ends at the first non-digit. Values outside int32 do
// not count as integers.
static bool parse_lut_int(const char *token, int32_t *out) {
  const char *s = token;
  if (*s == '+' || *s == '-') s++;
  if (*s < '0' || *s > '9') return false;
  errno = 0;
  long long v = strtoll(token, nullptr, 10);
  if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
  *out = (int32_t)v;
  return true;
}

// Reader states, in file order.
enum lut_read_state {
  LUT_FIND_KEYWORD,  // looking for "lut:"
  LUT_UNUSED_INT,    // the integer after the keyword, not used
  LUT_COUNT,         // the number of values
  LUT_VALUES,        // the values themselves
};

int read_lut_file(const char *path, int32_t **values, int32_t *max) {
  std::string why;
  FILE *f = open_config_file(path, "r", 0, &why, nullptr, LUT_FILE_MAX_BYTES);
  if (f == nullptr) {
    int e = errno;
    Q_error(7, "Can't open LUT file %s for reading: %s (%d)\n", platform_shown(path ? path : "").c_str(),
            why.c_str(), e);
    return 0;
  }
  // What is said of the table may quote it: kept from the shared log when
  // the table is private; the scope ends before the file is closed.
  std::optional<quoted_file_scope> quoted(std::in_place, path, f);
  lut_read_state state = LUT_FIND_KEYWORD;
  int32_t n = 0, stored = 0, largest = 0;
  int32_t *vals = nullptr;
  int result = -1;
  bool done = false;
  const std::string shown = platform_shown(path);
  const char *name = shown.c_str();
  char *line = nullptr;
  size_t line_cap = 0;
  // Whole lines: a long line of values is never split inside a number.
  while (!done && getline(&line, &line_cap, f) >= 0) {
    for (char *save = nullptr, *tok = strtok_r(line, " \t\n", &save); tok != nullptr && !done;
         tok = strtok_r(nullptr, " \t\n", &save)) {
      if (tok[0] == '#') break;  // the rest of the line is a comment
      int32_t v;
      switch (state) {
        case LUT_FIND_KEYWORD:
          if (strcasecmp(tok, "lut:") == 0) state = LUT_UNUSED_INT;
          break;
        case LUT_UNUSED_INT:
          if (!parse_lut_int(tok, &v)) {
            Q_error(7, "LUT file %s syntax err: non-integer %s after 'lut:' keyword\n", name,
                    platform_shown(tok).c_str());
            done = true;
            break;
          }
          state = LUT_COUNT;
          break;
        case LUT_COUNT:
          if (!parse_lut_int(tok, &n)) {
            Q_error(7, "LUT file %s syntax err: non-integer %s after 'lut:' keyword\n", name,
                    platform_shown(tok).c_str());
            done = true;
            break;
          }
          if (n < 1 || n > LUT_MAX_COUNT) {
            Q_error(7, "LUT file %s syntax err: bad count %d after 'lut:' keyword\n", name, n);
            done = true;
            break;
          }
          vals = static_cast<int32_t *>(
              malloc_check_fun((int)(((int64_t)n + 1) * (int64_t)sizeof(int32_t)), 0, 0));
          state = LUT_VALUES;
          break;
        case LUT_VALUES:
          if (!parse_lut_int(tok, &v)) {
            Q_error(7, "LUT file %s syntax err: non-integer or EOF in lut\n", name);
            done = true;
            break;
          }
          vals[stored++] = v;
          if (v > largest) largest = v;
          if (stored == n) {
            done = true;
            if (largest <= 0) {
              Q_error(7, "LUT file %s syntax err: no value above 0 in lut\n", name);
              break;
            }
            vals[n] = vals[n - 1];  // read at the last position with a weight of about 0
            result = n;
          }
          break;
      }
    }
  }
  if (!done) Q_error(7, "LUT file %s syntax err: EOF found while reading lut\n", name);
  free(line);
  quoted.reset();
  close_file(f);
  if (result < 0) {
    if (vals != nullptr) free_check_fun(vals, 0, 0);
    return -1;
  }
  *values = vals;
  *max = largest;
  return result;
}

int32_t lut_range(int32_t max) {
  if (max <= 0) return 0;
  int64_t r = 1;
  while (r < max) r = r * 2 + 1;
  return (int32_t)r;
}

// ---- resampling ----

// k limited to 0..n-1, so that rounding in single precision never reads past
// the values (entry n, the repeated last value, is read only as k + 1).
static int32_t clamp_index(int32_t k, int n) { return k < 0 ? 0 : k > n - 1 ? n - 1 : k; }

void resample_lut(int32_t *dst, int m, int scale, const int32_t *src, int n, int32_t range) {
  if (n < 1 || m < 2 || range <= 0) {  // callers pass checked values; never divide by zero
    Q_error(8, "resample_lut: bad sizes %d, %d or range %d\n", n, m, range);
    abort_to_top_level_cxx(1);
  }
  if (n < m) {
    float step = 1.0f / (float)(m - 1);
    float rinv = 1.0f / (float)range;
    for (int i = 0; i < m; i++) {
      float p = (float)i * step * (float)(n - 1);
      int32_t k = clamp_index(float_to_int_sat(p), n);
      float v = (float)src[k] + (p - (float)k) * (float)((int64_t)src[k + 1] - src[k]);
      dst[i] = float_to_int_sat((double)(v * (float)scale * rinv) + 0.5);
    }
  } else {
    for (int i = 0; i < m; i++) {
      int32_t k = clamp_index(float_to_int_sat((float)i * (float)(n - 1) / (float)(m - 1)), n);
      // In 64 bits: a large value times the scale must not wrap.
      int64_t q = (int64_t)scale * src[k] / range;
      dst[i] = float_to_int_sat((double)q + 0.5);
    }
  }
}

// The 8-bit output codes for the fix values 0..4095, low 8 bits kept.
static void resample_output_lut_8bit(uint8_t *dst, const int32_t *src, int n, int32_t range) {
  const float k = 0.00024420026f;  // 1 / 4095
  for (int i = 0; i < LUT_12BIT_ENTRIES; i++) {
    int32_t code;
    if (n > 4095) {
      int32_t j = clamp_index(float_to_int_sat((float)i * (float)(n - 1) * k), n);
      int64_t q = (int64_t)src[j] * 255 / range;
      code = float_to_int_sat((double)q + 0.5);
    } else {
      float p = (float)i * k * (float)(n - 1);
      int32_t j = clamp_index(float_to_int_sat(p), n);
      float v = (float)src[j] + (p - (float)j) * (float)((int64_t)src[j + 1] - src[j]);
      code = float_to_int_sat(v * 255.0 * (1.0f / (float)range) + 0.5);
    }
    dst[i] = (uint8_t)(code & 0xFF);
  }
}

// The converters index 12-bit code tables with these entries, so a file
// value below 0 or above its range must not carry a code outside 0..4095.
static void clamp_codes(int32_t *table, int entries) {
  for (int i = 0; i < entries; i++) table[i] = table[i] < 0 ? 0 : table[i] > 4095 ? 4095 : table[i];
}

static int32_t *new_int_table(int entries) {
  return static_cast<int32_t *>(malloc_check_fun(entries * (int)sizeof(int32_t), 0, 0));
}

// Reads the input LUT and builds its two tables; a failed file switches it off.
static void load_input_lut() {
  int32_t *values = nullptr, max = 0;
  int n = read_lut_file(input_lut_path.c_str(), &values, &max);
  if (n <= 0) {
    input_lut_given = 0;
    return;
  }
  int32_t range = lut_range(max);
  input_lut_256 = new_int_table(LUT_8BIT_ENTRIES);
  input_lut_4096 = new_int_table(INPUT_LUT_4096_ENTRIES);
  resample_lut(input_lut_256, LUT_8BIT_ENTRIES, 4095, values, n, range);
  resample_lut(input_lut_4096, LUT_12BIT_ENTRIES, 4095, values, n, range);
  clamp_codes(input_lut_256, LUT_8BIT_ENTRIES);
  clamp_codes(input_lut_4096, LUT_12BIT_ENTRIES);
  input_lut_4096[4096] = input_lut_4096[4095];  // the host side reads one past the last code
  free_check_fun(values, 0, 0);
  use_input_lut = 1;
}

// Reads the output LUT and builds its two tables; a failed file switches it off.
static void load_output_lut() {
  int32_t *values = nullptr, max = 0;
  int n = read_lut_file(output_lut_path.c_str(), &values, &max);
  if (n <= 0) {
    output_lut_given = 0;
    return;
  }
  int32_t range = lut_range(max);
  output_lut_8bit = static_cast<uint8_t *>(malloc_check_fun(LUT_12BIT_ENTRIES, 0, 0));
  output_lut_4096 = new_int_table(LUT_12BIT_ENTRIES);
  resample_output_lut_8bit(output_lut_8bit, values, n, range);
  resample_lut(output_lut_4096, LUT_12BIT_ENTRIES, 4095, values, n, range);
  clamp_codes(output_lut_4096, LUT_12BIT_ENTRIES);
  free_check_fun(values, 0, 0);
  use_output_lut = 1;
}

void init_luts() {
  if (luts_loaded) return;
  if (input_lut_given && !use_input_lut) load_input_lut();
  if (output_lut_given && !use_output_lut) load_output_lut();
  luts_loaded = 1;
}

// Frees *table when it exists and forgets it.
template <typename T>
static void free_table(T **table) {
  if (*table != nullptr) free_check_fun(*table, 0, 0);
  *table = nullptr;
}

void free_luts() {
  use_input_lut = 0;
  use_output_lut = 0;
  free_table(&input_lut_256);
  free_table(&input_lut_4096);
  free_table(&output_lut_8bit);
  free_table(&output_lut_4096);
  luts_loaded = 0;
}

// ---- float maths tables ----

float float_sin_table[FLOAT_TABLE_ENTRIES];
float float_tan_table[FLOAT_TABLE_ENTRIES];
float float_asin_table[FLOAT_TABLE_ENTRIES];
static int math_tables_filled = 0;  // set once the three tables hold their values

void init_math_tables() {
  if (math_tables_filled) return;
  for (int i = 0; i < FLOAT_TABLE_ENTRIES; i++) {
    float t = (float)i * 0.00390625f;
    float_sin_table[i] = sinf(finterp(0.0f, 6.2831855f, t));
    float_tan_table[i] = tanf(finterp(0.0f, 3.1415927f, t));
    float_asin_table[i] = asinf(finterp(-1.0f, 1.0f, t));
  }
  math_tables_filled = 1;
}

// Table entries per radian of the sine (256 / 2 pi) and tangent (256 / pi) tables.
static const float SIN_STEPS_PER_RADIAN = 40.743664f;
static const float TAN_STEPS_PER_RADIAN = 81.487328f;

float fast_sinf(float x) {
  float p = x * SIN_STEPS_PER_RADIAN;
  int32_t a = float_to_int_sat(p);
  int k = a & 0xFF;
  return float_sin_table[k] + (p - (float)a) * (float_sin_table[k + 1] - float_sin_table[k]);
}

float fast_cosf(float x) { return fast_sinf(x + 1.5707964f); }

float fast_tanf(float x) {
  float p = x * TAN_STEPS_PER_RADIAN;
  int32_t a = float_to_int_sat(p);
  int k = a & 0xFF;
  if (115.2f < (float)k && (float)k < 140.8f) return tanf(x);  // near the pole
  return float_tan_table[k] + (p - (float)a) * (float_tan_table[k + 1] - float_tan_table[k]);
}

float fast_asinf(float x) {
  float p = (x + 1.0f) * 128.0f;
  int32_t k = float_to_int_sat(p);
  if (k < 4 || k > 252) return asinf(x);  // the steep ends, and NaN
  return float_asin_table[k] + (p - (float)k) * (float_asin_table[k + 1] - float_asin_table[k]);
}

float fast_acosf(float x) { return 1.5707964f - fast_asinf(x); }

float fast_pow2f(float x) {
  uint32_t bits = (uint32_t)float_to_int_sat(8388608.0 * (double)x) + 0x3F800000u;
  return std::bit_cast<float>(bits);
}

float fast_sqrtf(float x) {
  int32_t bits = std::bit_cast<int32_t>(x);
  return std::bit_cast<float>((int32_t)((uint32_t)(bits >> 1) + 0x1FC00000u));
}

float fast_Bsqrtf(float x) {
  float y = fast_sqrtf(x);
  return (y * y + x) / (2.0f * y);
}
