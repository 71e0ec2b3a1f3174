// The film-type file: film blocks read with the effect language's tokenizer
// into the negative and print tables, each headed by a built-in record
// without curves ("Neg Film: None", "Print Film: None").
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "language/config.h"
#include "language/effect_load.h"
#include "language/param.h"
#include "language/source.h"
#include "platform/shown.h"
#include "routines/film.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/memory.h"
#include "runtime/quoted_files.h"

namespace {

// Loads film descriptions into a negative and a print table and offers them to the film look and
// the popups. maybe_load_film_types does the work once: it installs a curveless entry 0 in each
// table, then reads one block after another with the tokenizer, and read_film_block appends each
// record to the table its is_print flag selects. The reader state is shared with the effect
// language, so ReaderGuard saves it before loading and restores it afterwards. Freeing the tables
// also drops the film look's cache and allows a new load.
FilmType *neg_film_types[MAX_FILM_TYPES];    // entry 0 built in
FilmType *print_film_types[MAX_FILM_TYPES];  // entry 0 built in
int n_neg_film_types = 0;
int n_print_film_types = 0;

bool is(const char *token, const char *word) { return strcmp(token, word) == 0; }

// Writes "<prefix><name>" into f->name; a name too long for the field is
// reported and cut.
void set_film_name(FilmType *f, const char *prefix, const std::string &name, const char *path) {
  // After the cut the text is at most one byte shorter than the field, so the copy including its
  // NUL fits.
  std::string full = std::string(prefix) + name;
  if (full.size() >= sizeof f->name) {
    Q_error(8, "While loading %s, film name '%s' is too long; cut to %d bytes.\n", path,
            name.c_str(), (int)sizeof f->name - 1);
    full.resize(sizeof f->name - 1);
  }
  memcpy(f->name, full.c_str(), full.size() + 1);
}

// Appends f to its table. A full table is reported once per load and f is
// freed; the other table may still take records.
bool table_full_reported[2];
// Takes ownership of f, which may be freed here, so the caller must not touch it afterwards.
// is_print has to be final by now, since it picks both the table and the report flag.
void append_film(FilmType *f, const char *path) {
  FilmType **table = f->is_print ? print_film_types : neg_film_types;
  int &n = f->is_print ? n_print_film_types : n_neg_film_types;
  if (n >= MAX_FILM_TYPES) {
    if (!table_full_reported[f->is_print])
      Q_error(8, "While loading %s, exceeded max_number %d.\n", path, MAX_FILM_TYPES);
    table_full_reported[f->is_print] = true;
    free_check_fun(f, 0, 0);
    return;
  }
  table[n++] = f;
}

// Puts the reader back as it was and closes the file, also when a read
// aborts the render.
struct ReaderGuard {
  // Saved on construction, so the guard must exist before reading_from_file_ptr is changed.
  parser_state saved;
  FILE *file = nullptr;
  ReaderGuard() { save_parser_state(&saved); }
  ~ReaderGuard() {
    if (file) fclose(file);
    restore_parser_state(&saved);
  }
};

// grain n | grain [ r g b ]. 0, or -1 when the record is to be finished.
int read_grain(FilmType *f) {
  char token[TOKEN_BUFFER_SIZE];
  if (read_token(token, sizeof token) == -1) return -1;
  float v;
  if (is(token, "[")) {
    for (int c = 0; c < 3; c++) {
      // A value that is not a number is reported and leaves the channel's
      // amount at 0.
      if (read_a_number(&v, "reading grain") == 0) f->grain[c] = v;
    }
    // The end of the file and a wrong token are treated alike. Amounts already read stay in the
    // record.
    if (read_token(token, sizeof token) == -1 || !is(token, "]")) {
      Q_error(8, "Missing ] after grain");
      return -1;
    }
    return 0;
  }
  if (!string_to_float(token, &v)) {
    Q_error(8, "Expected number after grain, got %s", token);
    return -1;
  }
  // A single number applies to all three channels.
  f->grain[0] = f->grain[1] = f->grain[2] = v;
  return 0;
}

// color_curves x-type y-type ( red .. green .. blue .. | rgb .. ) end_color_curves
void read_color_curves(FilmType *f, const char *path) {
  read_curve_type(&f->x_curve_type, path);
  read_curve_type(&f->y_curve_type, path);
  char token[TOKEN_BUFFER_SIZE];
  if (read_token(token, sizeof token) == -1) return;
  if (is(token, "red")) {
    // Each curve ends at the keyword that opens the next, and that keyword is consumed as the
    // terminator. The order red, green, blue is therefore fixed.
    read_color_curve(f, 0, "green");
    read_color_curve(f, 1, "blue");
    read_color_curve(f, 2, "end_color_curves");
  } else if (is(token, "rgb")) {
    read_rgb_color_curve(f, "end_color_curves");
  } else {
    Q_error(8, "in %s, first curve %s should be 'rgb' or 'red'", path, token);
  }
}

// begin name { item } end name, "begin" already read. The record is
// appended whatever happens in its block. -1 when nothing more is to be read.
int read_film_block(const char *path) {
  char name[TOKEN_BUFFER_SIZE];
  if (read_token(name, sizeof name) == -1) return -1;
  FilmType *f = malloc_default_film_type();
  char token[TOKEN_BUFFER_SIZE];
  for (;;) {
    if (read_token(token, sizeof token) == -1) break;
    if (is(token, "end")) {
      // A mismatched name is reported, yet the block ends all the same.
      if (read_token(token, sizeof token) == 0 && !is(token, name))
        Q_error(8, "end %s does not match begin %s \n", token, name);
      break;
    }
    if (is(token, "print_film")) {
      f->is_print = 1;
    } else if (is(token, "reversal_film")) {
      // A reversal film is stored as a print; film_response then bypasses the negative for it.
      f->is_print = 1;
      f->reversal = 1;
    } else if (is(token, "color_curves")) {
      read_color_curves(f, path);
    } else if (is(token, "normal_gray_exposure")) {
      if (read_a_number(&f->normal_gray_exposure, "reading normal_gray_exposure") != 0) break;
    } else if (is(token, "grain")) {
      if (read_grain(f) != 0) break;
    } else if (is(token, "exposure_compensation")) {
      for (int c = 0; c < 3; c++) {
        float v;
        if (read_a_number(&v, "reading exposure_compensation") != 0) break;
        // The file gives log10 units and the record keeps a factor: 0 becomes 1, and 0.3 becomes
        // about 2, doubling the print exposure.
        f->exposure_compensation[c] = (float)pow(10.0, (double)v);
      }
    } else {
      Q_error(8, "film type %s: got '%s' expected: gamma, grain_amp, or grain_blur", name, token);
      break;
    }
  }
  // Done after the loop because "print_film" or "reversal_film" may stand anywhere in the block,
  // and they decide the prefix and the table.
  set_film_name(f, f->is_print ? "Print: " : "Neg: ", name, path);
  append_film(f, path);
  return 0;
}

int neg_count() { return n_neg_film_types; }
int print_count() { return n_print_film_types; }
// An index outside the table gives an empty string, not a null pointer.
const char *neg_name(int i) {
  return i >= 0 && i < n_neg_film_types ? neg_film_types[i]->name : "";
}
const char *print_name(int i) {
  return i >= 0 && i < n_print_film_types ? print_film_types[i]->name : "";
}

}  // namespace

// Zeroing makes a negative with no curve points, no grain and log10 curve types. The compensation
// starts at 1 because it multiplies the print exposure, and 0 would leave the print unexposed.
FilmType *malloc_default_film_type() {
  FilmType *f = static_cast<FilmType *>(malloc_check_fun((int)sizeof(FilmType), 0, 0));
  memset(f, 0, sizeof *f);
  for (float &e : f->exposure_compensation) e = 1.0f;
  return f;
}

// Reads x y pairs up to the terminator and returns how many complete pairs were stored. Errors are
// reported and end the curve, keeping the points before them. The terminator is recognised only
// where an x is due: "0.1 0.2 0.5 green" reports an error at "green" and returns 1.
int read_curve(float *x, float *y, const char *terminator) {
  char token[TOKEN_BUFFER_SIZE];
  int n = 0;
  for (;;) {
    if (read_token(token, sizeof token) == -1) {
      Q_error(8, "eof before %s was found \n", terminator);
      return n;
    }
    if (is(token, terminator)) return n;
    // Tested after the terminator, so a curve of exactly MAX_CURVE_POINTS points is accepted.
    if (n >= MAX_CURVE_POINTS) {
      Q_error(8, "exceeded MAX_CURVE_POINTS");
      return n;
    }
    float xv, yv;
    if (!string_to_float(token, &xv)) {
      Q_error(8, "expected a number or %s but got %s", terminator, token);
      return n;
    }
    if (read_token(token, sizeof token) == -1) {
      Q_error(8, "eof before %s was found \n", terminator);
      return n;
    }
    if (!string_to_float(token, &yv)) {
      Q_error(8, "expected a number or %s but got %s", terminator, token);
      return n;
    }
    // Stored once both numbers have parsed, so half a pair never enters the curve.
    x[n] = xv;
    y[n] = yv;
    n++;
  }
}

// Reads rows of one x and three y values. The arrays are flat, with channel c starting at c *
// MAX_CURVE_POINTS, so x and y must each have room for three full channels.
int read_rgb_curve(float *x, float *y, const char *terminator) {
  char token[TOKEN_BUFFER_SIZE];
  int n = 0;
  for (;;) {
    if (read_token(token, sizeof token) == -1) {
      Q_error(8, "eof before %s was found \n", terminator);
      return n;
    }
    if (is(token, terminator)) return n;
    if (n >= MAX_CURVE_POINTS) {
      Q_error(8, "exceeded MAX_CURVE_POINTS");
      return n;
    }
    float xv;
    if (!string_to_float(token, &xv)) {
      Q_error(8, "expected a number but got %s", token);
      return n;
    }
    // The channels share the row's x, but each gets its own copy, so later code can treat them
    // like separately read curves.
    for (int c = 0; c < 3; c++) x[c * MAX_CURVE_POINTS + n] = xv;
    for (int c = 0; c < 3; c++) {
      if (read_token(token, sizeof token) == -1) {
        Q_error(8, "eof before %s was found \n", terminator);
        // A row cut off by the end of the file is not counted.
        return n;
      }
      float v;
      if (!string_to_float(token, &v)) {
        // The point still counts; its remaining channels stay as they were.
        Q_error(8, "expected a number but got %s", token);
        break;
      }
      y[c * MAX_CURVE_POINTS + n] = v;
    }
    n++;
  }
}

int read_color_curve(FilmType *f, int channel, const char *terminator) {
  return f->n_points[channel] = read_curve(f->curve_x[channel], f->curve_y[channel], terminator);
}

int read_rgb_color_curve(FilmType *f, const char *terminator) {
  int n = read_rgb_curve(&f->curve_x[0][0], &f->curve_y[0][0], terminator);
  // One row fills a point in each channel, so a single count serves all three.
  f->n_points[0] = f->n_points[1] = f->n_points[2] = n;
  return n;
}

// The codes are those log_exposure switches on: 0 for log10, 1 for stops, 2 for linear. An unknown
// word or the end of the file leaves the field as it was, which is 0 in a new record.
void read_curve_type(int *field, const char *path) {
  char token[TOKEN_BUFFER_SIZE];
  if (read_token(token, sizeof token) == -1) {
    Q_error(8, "EOF while reading curve type in %s", path);
    return;
  }
  if (is(token, "log10") || is(token, "log"))
    *field = 0;
  else if (is(token, "stops") || is(token, "log2"))
    *field = 1;
  else if (is(token, "lin") || is(token, "linear"))
    *field = 2;
  else
    Q_error(8, "Unknown curve type %s in %s \n", token, path);
}

void maybe_load_film_types() {
  // The count doubles as the loaded flag. The built-in entry raises it even when the file cannot
  // be opened, so a failed open is not retried until the tables are freed.
  if (n_neg_film_types > 0) return;
  const std::string path = get_film_types_file_path();
  ReaderGuard guard;

  // The built-in records go in before the file is opened, so index 0 exists after a failure too.
  // update_film_luts falls back on it for indices outside the table.
  FilmType *none = malloc_default_film_type();
  set_film_name(none, "", "Neg Film: None", path.c_str());
  neg_film_types[n_neg_film_types++] = none;
  none = malloc_default_film_type();
  set_film_name(none, "", "Print Film: None", path.c_str());
  none->is_print = 1;
  print_film_types[n_print_film_types++] = none;

  std::string why;
  guard.file = open_config_file(path.c_str(), "r", 0, &why);
  if (!guard.file) {
    Q_error(8, "Can't open file %s: %s\n", platform_shown(path).c_str(), why.c_str());
    return;
  }
  reading_from_file_ptr = guard.file;
  // Declared after the guard and so destroyed before it, while the file is still open.
  quoted_file_scope quoted(path.c_str(), guard.file);
  // Cleared here so that each load can report a full table again.
  table_full_reported[0] = table_full_reported[1] = false;
  // Skips anything up to the next "begin", which also passes over the remains of a block that
  // ended on an error.
  while (search_for_token("begin") == 0) {
    if (read_film_block(path.c_str()) != 0) break;
  }
  // A count of 1 means that just the built-in record is there.
  if (n_neg_film_types == 1) Q_error(8, "No negative film types found in %s.\n", path.c_str());
  if (n_print_film_types == 1) Q_error(8, "No print film types found in %s.\n", path.c_str());
}

// The counts include the built-in record. These getters do not load, so they give 0 before
// maybe_load_film_types has run.
int get_n_neg_film_types() { return n_neg_film_types; }
int get_n_print_film_types() { return n_print_film_types; }
FilmType **get_neg_film_types() { return neg_film_types; }
FilmType **get_print_film_types() { return print_film_types; }

void free_all_film_types() {
  for (int i = 0; i < n_neg_film_types; i++) free_check_fun(neg_film_types[i], 0, 0);
  for (int i = 0; i < n_print_film_types; i++) free_check_fun(print_film_types[i], 0, 0);
  // Zero counts let the next maybe_load_film_types read the file again. The old pointers stay in
  // the arrays, so entries must not be read beyond the counts.
  n_neg_film_types = n_print_film_types = 0;
  // The cache identifies films by index, and after a reload the same index may mean another film.
  free_film_lut_cache();
}

void install_film_type_hooks() {
  // Static because their addresses are handed over and must remain valid after this call.
  static const fromfile_popup_source neg = {maybe_load_film_types, neg_count, neg_name};
  static const fromfile_popup_source print = {maybe_load_film_types, print_count, print_name};
  // Slots 2 and 3 belong to the films; install_light_hooks takes 0 and 1.
  set_fromfile_popup_source(2, &neg);
  set_fromfile_popup_source(3, &print);
  exit_caches.free_all_film_types = free_all_film_types;
}
