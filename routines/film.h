// Film stocks and the film look: the film-type file "q_filmtypes.text" read
// into a table of negatives and a table of prints (each headed by a built-in
// record without curves), and the film look's look-up tables built from the
// two films' characteristic curves.
//
// Shared rules: every message goes through Q_error at level 8 and reading
// goes on as each function says; the tables and the look-up cache are
// process-wide, built and read on the evaluating or user-interface thread.
#pragma once

#include <cstdint>

#include "runtime/splines.h"
#include "runtime/types.h"

constexpr int MAX_CURVE_POINTS = 20;  // points per channel curve
constexpr int MAX_FILM_TYPES = 50;    // records per table, built-in one included
constexpr int FILM_NAME_SIZE = 100;   // bytes of FilmType::name, terminator included

// One film stock.
struct FilmType {
  char name[FILM_NAME_SIZE];         // "Neg: <name>" or "Print: <name>"; first field
  int is_print;                      // 1 for a print or reversal film
  int reversal;                      // 1 for a reversal film
  float exposure_compensation[3];    // linear factor per channel (10^value of the file)
  float normal_gray_exposure;        // added to the log exposure before the look-up
  float grain[3];                    // grain amount per channel
  int x_curve_type;                  // 0 log10, 1 stops (log2), 2 linear exposure
  int y_curve_type;                  // same codes; stored only
  int n_points[3];                   // curve points per channel, 0..MAX_CURVE_POINTS
  float curve_x[3][MAX_CURVE_POINTS];  // x per channel, ascending
  float curve_y[3][MAX_CURVE_POINTS];  // density at each x
};

// --- The film-type file ---------------------------------------------------

// Loads the file unless the negative table holds a record already. A file
// that cannot be opened is reported; the built-in records stay.
void maybe_load_film_types();
int get_n_neg_film_types();
int get_n_print_film_types();
FilmType **get_neg_film_types();
FilmType **get_print_film_types();
// Frees both tables and the film look's cache; the next load reads the file.
void free_all_film_types();
// A new record: zero except the three exposure factors, 1.0.
FilmType *malloc_default_film_type();
// x y pairs up to the terminator token; the number of points read.
int read_curve(float *x, float *y, const char *terminator);
// x r g b quadruples into the three channels of [3][MAX_CURVE_POINTS]
// arrays; the number of points read.
int read_rgb_curve(float *x, float *y, const char *terminator);
int read_color_curve(FilmType *f, int channel, const char *terminator);
int read_rgb_color_curve(FilmType *f, const char *terminator);
// Reads one curve-type word into *field; path names the file in messages.
void read_curve_type(int *field, const char *path);
// Registers the film popups' sources and the exit clean-up.
void install_film_type_hooks();

// --- The film look ----------------------------------------------------------

// The parameters the look-up tables are built from.
struct FilmLookParams {
  int neg_film;              // index into the negative table
  int print_film;            // index into the print table
  float scale_CC;            // amount of the film response
  float input_gamma;         // exponent on the input before exposure
  float output_gamma;        // film output raised to 1 / output_gamma
  float neg_exposure;        // linear factor for the negative
  float print_exposure[3];   // linear factor per channel for the print
  float grain_amp[3];        // grain amplitude per channel
  float grain_amp_darks;     // relative grain amplitude at black
  float grain_amp_brights;   // relative grain amplitude at white
  float midtone_pos[3];      // value of the largest grain amplitude per channel
  int grain_only;            // 1 when only the grain tables are wanted
  float flare;               // set by the builder
  float print_norm[3];       // set by the builder
  float out_offset;          // set by the builder
  float out_scale;           // set by the builder
};

constexpr int FILM_LUT_SIZE = 4097;
constexpr int GRAIN_TABLE_SIZE = 65;

// The look-up tables of the last build.
struct FilmLutCache {
  FilmLookParams params;                      // the record they were built from
  float grain_table[3][GRAIN_TABLE_SIZE];     // grain amplitude by value >> 6
  float grain_amplitude[3];                   // the amplitude each table was built with
  int16_t lut[3][FILM_LUT_SIZE];              // entry i for input i / 4096
};
extern FilmLutCache *film_lut_cache;

// Eight intermediate values of one response evaluation.
struct FilmTrace {
  float exposure, neg_log_exposure, neg_density, transmittance;
  float print_exposure, print_log_exposure, print_density, print_output;
};

// Brings film_lut_cache up to date for p (p's builder fields are set).
void update_film_luts(FilmLookParams *p);
// The film output for input a (0..4096) in channel c. neg_y2 and print_y2
// hold the curves' second derivatives per channel (may be null when the film
// is absent).
float film_response(int a, const FilmType *neg, const FilmType *print, int c,
                    spline_state *neg_state, spline_state *print_state, const FilmLookParams *p,
                    const float (*neg_y2)[MAX_CURVE_POINTS], const float (*print_y2)[MAX_CURVE_POINTS],
                    FilmTrace *trace, int raw);
void fill_grain_table(FilmLutCache *cache, const FilmLookParams *p, int c, float amp);
int lut_params_equal(const FilmLookParams *a, const FilmLookParams *b);
void free_film_lut_cache();

// --- Grain ----------------------------------------------------------------

// The field numbers of even and odd rows for a hold mode (0 field, 1 frame,
// 2..6 the 3:2 pulldown phases) and a dominance flag.
void get_grain_field_seeds(int hold, int dominance, int *even_out, int *odd_out);
// Adds channel c's grain to plane P (scratch S, temp-image size) with the
// cache's grain table. blur is the grain blur (fix), seed the raw seed.
void add_grain_to_plane(int16_t *P, int16_t *S, int c, fix blur, int mono, int32_t seed,
                        int even_field, int odd_field);
