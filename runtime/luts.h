// Look-up tables on the pixel path and the float maths tables.
//
// The configuration names an input LUT file (applied by the converters from
// host pixels to fix) and an output LUT file (applied by the converters back
// to host pixels). init_luts reads each named file and resamples it into the
// fixed-size tables the converters index; each LUT loads independently, and
// its "in use" flag is on exactly while its tables exist. The tables are
// built on the main thread before rendering and only read afterwards, by any
// thread, without locks.
//
// LUT file format (text, read line by line, tokens split at blanks, tabs and
// newlines): tokens before the keyword "lut:" (any letter case) are ignored;
// a token starting with '#' makes the rest of its line a comment. After the
// keyword come one integer that is not used, the count n (1 to
// LUT_MAX_COUNT) and n integers, the values, on any number of lines; at least
// one value must be above 0. Integers are optionally signed decimals ending at
// the first non-digit ("12ab" is 12). Nothing after the n-th value is read.
//
// The float tables (sine, tangent, arcsine; 257 entries each) are filled once
// at start-up by init_math_tables and back the fast_* functions.
#pragma once

#include <cstdint>
#include <string>

// ---- configuration inputs: set by the configuration reader ----

extern std::string input_lut_path;   // file named by the "input_lut" key
extern int input_lut_given;          // the key was given; cleared when its file cannot be used
extern std::string output_lut_path;  // file named by the "output_lut" key
extern int output_lut_given;         // the key was given; cleared when its file cannot be used

// Stores the path and sets the matching "given" flag.
void set_input_lut_file(const char *path);
void set_output_lut_file(const char *path);

// ---- the tables: null until loaded ----

constexpr int LUT_8BIT_ENTRIES = 256;     // entries of input_lut_256
constexpr int LUT_12BIT_ENTRIES = 4096;   // entries of the output tables
constexpr int INPUT_LUT_4096_ENTRIES = 4097;  // input_lut_4096: entry 4096 copies entry 4095
// The largest count a LUT file may give.
constexpr int LUT_MAX_COUNT = 1 << 20;
// The most bytes a LUT file may hold: room for LUT_MAX_COUNT values of any
// size with comments between them. A larger file is refused unread.
constexpr int64_t LUT_FILE_MAX_BYTES = (int64_t)64 << 20;

extern int32_t *input_lut_256;    // fix value (0..4095 over the LUT's range) for 8-bit code i
extern int32_t *input_lut_4096;   // fix value for 12-bit code i (16-bit code >> 4); 4097 entries
extern uint8_t *output_lut_8bit;  // 8-bit output code for fix value i (0..4095)
extern int32_t *output_lut_4096;  // 12-bit output code (0..4095) for fix value i
extern int use_input_lut;         // non-zero while both input tables exist
extern int use_output_lut;        // non-zero while both output tables exist
extern int luts_loaded;           // init_luts has run since the last free_luts

// Reads one LUT file. Returns n and sets *values to a new array (from
// malloc_check_fun) of n + 1 entries, the n values and a copy of the last, and
// *max to the largest value. Returns 0 when the file cannot be opened and -1
// on a syntax error, both reported at level 7, with *values untouched.
int read_lut_file(const char *path, int32_t **values, int32_t *max);
// The smallest 2^k - 1 (1, 3, 7, ...) not below max; 0 when max <= 0.
int32_t lut_range(int32_t max);
// Fills m entries of dst from n values of src (src[n] must exist and repeat
// src[n - 1]): interpolated when n < m, picked when n >= m, and scaled by
// scale / range. n < 1, m < 2 or range <= 0 is reported at level 8 and
// aborts.
void resample_lut(int32_t *dst, int m, int scale, const int32_t *src, int n, int32_t range);
// Loads the LUTs that the configuration names and builds their tables; does
// nothing while luts_loaded is set. A LUT whose file fails is switched off
// for the rest of the process (its "given" flag is cleared); the other LUT
// still loads.
void init_luts();
// Frees every table, clears the "in use" flags and luts_loaded.
void free_luts();

// ---- float maths tables ----

constexpr int FLOAT_TABLE_ENTRIES = 257;
extern float float_sin_table[FLOAT_TABLE_ENTRIES];   // sinf over one turn, entry 256 = 2 pi
extern float float_tan_table[FLOAT_TABLE_ENTRIES];   // tanf over half a turn
extern float float_asin_table[FLOAT_TABLE_ENTRIES];  // asinf over -1..1

// Fills the three tables once; later calls return at once.
void init_math_tables();

// Table approximations (linear between entries) for widget geometry; they
// need init_math_tables. Near the tangent's pole and the arcsine's ends the
// library functions are used instead.
float fast_sinf(float x);
float fast_cosf(float x);
float fast_tanf(float x);
float fast_asinf(float x);
float fast_acosf(float x);
// 2^x from the float's bit layout (rough).
float fast_pow2f(float x);
// Square root from the float's bit layout (rough); fast_Bsqrtf adds one
// Newton step.
float fast_sqrtf(float x);
float fast_Bsqrtf(float x);
