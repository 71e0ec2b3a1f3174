// Reading the five settings of the configuration file, the paths of the
// configuration file and of the data files beside it, and the summary line.
#include "language/config.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "language/reader.h"
#include "language/source.h"
#include "platform/shown.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/luts.h"
#include "runtime/quoted_files.h"
#include "runtime/runner.h"

// --- Settings (main thread; read once per process) -------------------------

constexpr int DEFAULT_TEMP_MEM_THRESHOLD_KBYTES = 32768;

int temp_mem_threshold_kbytes = DEFAULT_TEMP_MEM_THRESHOLD_KBYTES;
float pixel_aspect_scale = 0.0f;
void (*config_pixel_aspect_ratio_fun)(float y_scale) = nullptr;

// --- Paths ------------------------------------------------------------------

constexpr const char *CONFIG_FILE_NAME = "q_config.text";
constexpr const char *LENS_FLARES_FILE_NAME = "q_lensflares.text";
constexpr const char *GLARES_FILE_NAME = "q_glares.text";
constexpr const char *FILM_TYPES_FILE_NAME = "q_filmtypes.text";

std::string config_file_path = CONFIG_FILE_NAME;
std::string lens_flares_file_path = LENS_FLARES_FILE_NAME;
std::string glares_file_path = GLARES_FILE_NAME;
std::string film_types_file_path = FILM_TYPES_FILE_NAME;

namespace {

bool paths_set = false;    // set_config_paths has built the paths
bool config_read = false;  // the configuration has been read in this process
// The path and reason (joined by a zero byte) of the last failed open that
// open_config_text reported, or "".
std::string config_open_reported;

// --- The key table ------------------------------------------------------------

enum class value_type { boolean, integer, string, callback };

void store_multi_process_enable(const char *, int v) { multi_process_enable = v ? 1 : 0; }
void store_temp_mem_threshold(const char *, int v) { temp_mem_threshold_kbytes = v; }
void store_input_lut(const char *path, int) { set_input_lut_file(path); }
void store_output_lut(const char *path, int) { set_output_lut_file(path); }

struct config_key {
  const char *key;     // as written before its colon
  value_type type;
  bool required;       // warn when the file does not give it
  void (*store)(const char *token, int number);  // boolean, integer and string keys
  int (*callback)(const char *token);            // callback keys: non-zero means illegal
};

// key                          type                  required  store / callback
const config_key config_keys[] = {
    {"multi_process_enable", value_type::boolean, true, store_multi_process_enable, nullptr},
    {"temp_mem_threshold_kbytes", value_type::integer, true, store_temp_mem_threshold, nullptr},
    {"scale_pixel_aspect_ratio", value_type::callback, true, nullptr, set_pixel_aspect_scale},
    {"input_lut", value_type::string, false, store_input_lut, nullptr},
    {"output_lut", value_type::string, false, store_output_lut, nullptr},
};
constexpr int N_CONFIG_KEYS = sizeof config_keys / sizeof config_keys[0];

// Stores the value token of key k: true, or false when it does not parse.
bool store_value(const config_key &k, const std::string &token) {
  int number = 0;
  switch (k.type) {
    case value_type::boolean:
    case value_type::integer:
      if (!read_decimal_int(token.c_str(), &number)) return false;
      k.store(token.c_str(), number);
      return true;
    case value_type::string:
      k.store(token.c_str(), 0);
      return true;
    case value_type::callback:
      return k.callback(token.c_str()) == 0;
  }
  return false;
}

// --- Tokens ---------------------------------------------------------------------

bool whitespace_p(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The tokenizer's rules (read_token) without its length limit: six
// characters are tokens of their own, every other run up to white space is
// one word, and "//" starts a comment to the end of the line. 0 with a token,
// -1 at the end of the source.
int read_config_token(std::string &token) {
  token.clear();
  for (;;) {
    int c;
    do {
      c = get_next_char();
    } while (c != -1 && whitespace_p(c));
    if (c == -1) return -1;
    if (char_token_p(c)) {
      token.assign(1, (char)c);
      return 0;
    }
    token.assign(1, (char)c);
    for (;;) {
      c = get_next_char();
      if (c == -1 || whitespace_p(c)) break;
      if (char_token_p(c)) {
        put_back_char(c);
        break;
      }
      if (skip_comments_p && c == '/' && token.back() == '/') {
        token.pop_back();
        do {
          c = get_next_char();
        } while (c != -1 && c != '\n' && c != '\r');
        break;
      }
      token.push_back((char)c);
    }
    if (!token.empty()) return 0;  // else the comment started the word: read on
  }
}

// Makes an open file the character source for the scope, and puts the
// previous source back (also when an abort unwinds).
struct file_source_scope {
  explicit file_source_scope(FILE *f) {
    save_parser_state(&saved);
    reading_from_file_ptr = f;
  }
  ~file_source_scope() {
    reading_from_file_ptr = nullptr;
    restore_parser_state(&saved);
  }
  parser_state saved;
};

}  // namespace

// --- Paths ------------------------------------------------------------------

void set_config_paths(const char *folder) {
  if (paths_set) return;
  paths_set = true;
  std::string dir = folder ? folder : "";
  config_file_path = dir + '/' + CONFIG_FILE_NAME;
  lens_flares_file_path = dir + '/' + LENS_FLARES_FILE_NAME;
  glares_file_path = dir + '/' + GLARES_FILE_NAME;
  film_types_file_path = dir + '/' + FILM_TYPES_FILE_NAME;
}

const char *get_config_file_path() {
  if (!paths_set) set_config_paths(get_config_dir());
  return config_file_path.c_str();
}

const char *get_lens_flares_file_path() {
  get_config_file_path();
  return lens_flares_file_path.c_str();
}

const char *get_glares_file_path() {
  get_config_file_path();
  return glares_file_path.c_str();
}

const char *get_film_types_file_path() {
  get_config_file_path();
  return film_types_file_path.c_str();
}

// --- Reading ------------------------------------------------------------------

int set_pixel_aspect_scale(const char *token) {
  float v = 0.0f;
  if (!token || !string_to_float(token, &v)) {
    pixel_aspect_scale = 0.0f;
    return -1;
  }
  if (v > 0.001f) {
    pixel_aspect_scale = v;
    if (config_pixel_aspect_ratio_fun) config_pixel_aspect_ratio_fun(v);
    return 0;
  }
  return v == 0.0f ? 0 : -1;
}

FILE *open_config_text(const char *path) {
  const char *p = path ? path : "";
  std::string why;
  FILE *f = open_config_file(p, "r", 0, &why);
  if (f) return f;
  const std::string failure = std::string(p) + '\0' + why;
  if (failure != config_open_reported) {
    config_open_reported = failure;
    Q_error(8, "Failed opening config file: %s: %s", platform_shown(p).c_str(), why.c_str());
  }
  return nullptr;
}

void read_config_file_params(const char *path) {
  const char *p = path ? path : "";
  FILE *f = open_config_text(p);
  if (!f) return;

  bool seen[N_CONFIG_KEYS] = {};
  {
    file_source_scope source(f);
    quoted_file_scope quoted(p, f);
    std::string token;
    while (read_config_token(token) == 0) {
      if (token.back() != ':') continue;
      token.pop_back();
      int k = 0;
      while (k < N_CONFIG_KEYS && token != config_keys[k].key) k++;
      if (k == N_CONFIG_KEYS) continue;
      if (seen[k]) Q_error(7, "Already saw %s in config file", config_keys[k].key);
      std::string value;
      if (read_config_token(value) != 0) {
        Q_error(8, "EOF while reading value for %s", config_keys[k].key);
        break;
      }
      if (!store_value(config_keys[k], value)) {
        Q_error(8, "Illegal value in config file for %s: %s", config_keys[k].key, value.c_str());
        continue;
      }
      seen[k] = true;
    }
  }
  close_file(f);

  for (int k = 0; k < N_CONFIG_KEYS; k++)
    if (config_keys[k].required && !seen[k])
      Q_error(7, "Expected to find %s in config file, but didn't.", config_keys[k].key);
}

void read_config_file_once() {
  if (config_read) return;
  config_read = true;
  read_config_file_params(get_config_file_path());
}

int config_file_read_p() { return config_read ? 1 : 0; }

void mark_config_file_read() { config_read = true; }

std::string make_config_summary_string() {
  std::string out;
  auto add = [&out](const std::string &item) {
    if (!out.empty()) out += ", ";
    out += item;
  };
  if (multi_process_enable != 1) add("multiprocessing: OFF");
  if (pixel_aspect_scale != 0.0f && std::fabs(pixel_aspect_scale - 1.0f) > 0.001f) {
    char text[64];
    snprintf(text, sizeof text, "pixel aspect ratios scaled by %g", (double)pixel_aspect_scale);
    add(text);
  }
  if (input_lut_given || output_lut_given) add("LUTs: ON");
  return out;
}

void register_config_reader() { mp_config_reader = read_config_file_once; }

void reset_config_for_testing() {
  temp_mem_threshold_kbytes = DEFAULT_TEMP_MEM_THRESHOLD_KBYTES;
  pixel_aspect_scale = 0.0f;
  multi_process_enable = 1;
  config_file_path = CONFIG_FILE_NAME;
  lens_flares_file_path = LENS_FLARES_FILE_NAME;
  glares_file_path = GLARES_FILE_NAME;
  film_types_file_path = FILM_TYPES_FILE_NAME;
  paths_set = false;
  config_read = false;
  config_open_reported.clear();
}
