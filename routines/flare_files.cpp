// The reader of the lens-flare and glare description files and their two
// process-wide tables (see flare_files.h for the grammar).
#include "routines/flare_files.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "evaluator/need_rect.h"
#include "language/config.h"
#include "language/effect_load.h"
#include "language/param.h"
#include "language/source.h"
#include "platform/shown.h"
#include "routines/glare.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/memory.h"
#include "runtime/quoted_files.h"

namespace {

// One table per file; main thread only.
struct flare_table {
  LensFlareDesc *entries[LENS_FLARE_MAX_DESCS];  // 0 .. count-1 valid
  int count;                                     // records loaded
  int loaded;                                    // 1 once the file was read
};

flare_table lens_flare_table;
flare_table glare_table;

template <class T>
T *new_zeroed() {
  T *p = static_cast<T *>(malloc_check_fun(static_cast<int>(sizeof(T)), 0, 0));
  memset(p, 0, sizeof(T));
  return p;
}

// The file as the tokenizer's source for the scope; the previous source and
// pushed-back token come back at the end, also when an abort unwinds.
class file_source_scope {
 public:
  explicit file_source_scope(FILE *f) : file_(f) {
    save_parser_state(&saved_);
    reading_from_file_ptr = f;
  }
  ~file_source_scope() {
    reading_from_file_ptr = nullptr;
    close_file(file_);
    restore_parser_state(&saved_);
  }
  file_source_scope(const file_source_scope &) = delete;
  file_source_scope &operator=(const file_source_scope &) = delete;

 private:
  parser_state saved_;
  FILE *file_;
};

// ["center" num] per with_center; 1.0 without.
bool read_center(const LensFlareDesc *d, int with_center, float *center) {
  *center = 1.0f;
  if (!with_center) return true;
  if (read_token_check("center", d->name) != 0) return false;
  return read_a_number(center, "after 'center'") == 0;
}

// spot := ["center" num] "radii" num{1..9} any-non-number num{3 x n_radii}
bool read_spot(LensFlareDesc *d, int with_center, bool hexagon) {
  if (d->n_spots > LENS_FLARE_MAX_SPOTS - 2) {
    Q_error(8, "For %s, spot number exceeded LENS_FLARE_MAX_SPOTS.", d->name);
    return false;
  }
  LensFlareSpot *s = new_zeroed<LensFlareSpot>();
  d->spots[d->n_spots++] = s;
  s->hexagon = hexagon ? 1 : 0;
  if (!read_center(d, with_center, &s->center)) return false;
  if (read_token_check("radii", d->name) != 0) return false;
  for (;;) {
    float r;
    int got = read_a_number(&r, nullptr);
    if (got == -1) return false;
    if (got == -666) break;  // the token after the radii is dropped
    if (s->n_radii >= SPOT_MAX_COLORS - 1) {
      Q_error(8, "For %s, number of radii or colors exceeded SPOT_MAX_COLORS.", d->name);
      return false;
    }
    s->radii[s->n_radii++] = r;
  }
  if (s->n_radii == 0) return false;
  for (int k = 0; k < 3 * s->n_radii; k++)
    if (read_a_number(&s->colors[k], "reading colors") != 0) return false;
  return true;
}

bool read_keyword_numbers(const LensFlareDesc *d, const char *keyword, float *out, int n) {
  if (read_token_check(keyword, d->name) != 0) return false;
  const std::string context = std::string("after '") + keyword + "'";
  for (int k = 0; k < n; k++)
    if (read_a_number(&out[k], context.c_str()) != 0) return false;
  return true;
}

// rays := ["center" num] "color" 3num "ray_number" num "jitter_angles" num
//         "start_angle" num "radius_range" 2num "ray_width" num "rand_seed" num
bool read_rays(LensFlareDesc *d, int with_center) {
  if (d->n_rays > LENS_FLARE_MAX_RAYS - 2) {
    Q_error(8, "For %s, rays number exceeded LENS_FLARE_MAX_RAYS.", d->name);
    return false;
  }
  LensFlareRays *r = new_zeroed<LensFlareRays>();
  d->rays[d->n_rays++] = r;
  if (!read_center(d, with_center, &r->center)) return false;
  float number = 0, range[2] = {0, 0}, seed = 0;
  if (!read_keyword_numbers(d, "color", r->color, 3)) return false;
  if (!read_keyword_numbers(d, "ray_number", &number, 1)) return false;
  if (!read_keyword_numbers(d, "jitter_angles", &r->jitter_angles, 1)) return false;
  if (!read_keyword_numbers(d, "start_angle", &r->start_angle, 1)) return false;
  if (!read_keyword_numbers(d, "radius_range", range, 2)) return false;
  if (!read_keyword_numbers(d, "ray_width", &r->ray_width, 1)) return false;
  if (!read_keyword_numbers(d, "rand_seed", &seed, 1)) return false;
  // Truncation toward zero; numbers beyond int's range are clamped first.
  auto to_int = [](float v) {
    if (!(v == v)) return 0;
    if (v >= 2147483520.0f) return 2147483520;
    if (v <= -2147483520.0f) return -2147483520;
    return static_cast<int>(v);
  };
  r->ray_number = to_int(number);
  r->rand_seed = to_int(seed);
  r->radius_min = range[0];
  r->radius_max = range[1];
  return true;
}

// description body after "begin": name { element } "end"
bool read_description(LensFlareDesc *d, int with_center) {
  // A large buffer, so that an over-long name is seen whole and refused.
  char token[1024];
  token[0] = '\0';
  read_token(token, sizeof token);
  const size_t len = strlen(token);
  memcpy(d->name, token, len < LENS_FLARE_NAME_SIZE ? len : LENS_FLARE_NAME_SIZE - 1);
  if (len >= LENS_FLARE_NAME_SIZE) {
    Q_error(8, "Lens flare name '%s' is longer than %d characters.", d->name,
            LENS_FLARE_NAME_SIZE - 1);
    return false;
  }
  for (;;) {
    char keyword[TOKEN_BUFFER_SIZE];
    if (read_token(keyword, sizeof keyword) == -1) return false;
    if (!strcmp(keyword, "end")) return true;
    const bool spot = !strcmp(keyword, "spot") || !strcmp(keyword, "blob") ||
                      !strcmp(keyword, "ring");
    const bool hexagon = !strcmp(keyword, "hexagon");
    if (spot || hexagon) {
      if (!read_spot(d, with_center, hexagon)) return false;
    } else if (!strcmp(keyword, "rays")) {
      if (!read_rays(d, with_center)) return false;
    } else {
      Q_error(8, "Lens flare %s: got '%s' expected: spot, ring, rays, hexagon, blob, or end",
              d->name, keyword);
      return false;
    }
  }
}

void free_table(flare_table &t) {
  for (int i = 0; i < t.count; i++) {
    free_lens_flare(t.entries[i]);
    t.entries[i] = nullptr;
  }
  t.count = 0;
  t.loaded = 0;
  free_fromfile_popup_names();
}

}  // namespace

// The count read, or -1 (reported, under the name of the loader that asked)
// when the file cannot be opened.
static int load_descs(const char *loader, const char *path, LensFlareDesc **table, int max, int with_center) {
  std::string why;
  FILE *f = open_config_file(path, "r", 0, &why);
  if (!f) {
    // Reported once, through the error path only: a plug-in without its
    // flare library still lists and renders (the flares draw nothing).
    Q_error(8, "%s: Can't open file %s: %s\n", loader, platform_shown(path).c_str(), why.c_str());
    return -1;
  }
  file_source_scope scope(f);
  quoted_file_scope quoted(path, f);
  int i = 0;
  while (search_for_token("begin") == 0) {
    if (i >= max) {
      Q_error(8, "While loading %s, exceeded max_number %d.\n", path, i);
      break;
    }
    LensFlareDesc *d = new_zeroed<LensFlareDesc>();
    table[i] = d;
    if (read_description(d, with_center)) {
      i++;
    } else {
      Q_error(8, "In %s failed reading %s.", path, d->name);
      free_lens_flare(d);
      table[i] = nullptr;
    }
  }
  return i;
}

int load_lens_flares_from_file(const char *path, LensFlareDesc **table, int max, int with_center) {
  const int n = load_descs("load_lens_flares_from_file", path ? path : "", table, max, with_center);
  return n < 0 ? 0 : n;
}

// A file that could not be opened leaves the table unloaded and empty, so the
// next use tries again.
static void maybe_load(flare_table &t, const char *loader, const char *path, int with_center) {
  if (t.loaded) return;
  const int n = load_descs(loader, path, t.entries, LENS_FLARE_MAX_DESCS, with_center);
  t.count = n < 0 ? 0 : n;
  t.loaded = n < 0 ? 0 : 1;
}

void maybe_load_lens_flares() {
  maybe_load(lens_flare_table, "load_lens_flares_from_file", get_lens_flares_file_path(), 1);
}
void maybe_load_glares() { maybe_load(glare_table, "maybe_load_glares", get_glares_file_path(), 0); }

int get_n_flares() { return lens_flare_table.count; }
LensFlareDesc **get_lens_flares() { return lens_flare_table.entries; }
int get_n_glares() { return glare_table.count; }
LensFlareDesc **get_glares() { return glare_table.entries; }

float get_lens_flare_max_radius(const LensFlareDesc *desc) {
  float m = 0;
  if (!desc) return m;
  for (int i = 0; i < desc->n_spots; i++)
    for (int k = 0; k < desc->spots[i]->n_radii; k++)
      if (desc->spots[i]->radii[k] > m) m = desc->spots[i]->radii[k];
  for (int i = 0; i < desc->n_rays; i++)
    if (desc->rays[i]->radius_max > m) m = desc->rays[i]->radius_max;
  return m;
}

void free_lens_flare(LensFlareDesc *desc) {
  if (!desc) {
    Q_error(8, "free_lens_flare: given NULL.");
    return;
  }
  for (int i = 0; i < desc->n_spots; i++) free_check_fun(desc->spots[i], 0, 0);
  for (int i = 0; i < desc->n_rays; i++) free_check_fun(desc->rays[i], 0, 0);
  free_check_fun(desc, 0, 0);
}

void free_all_lens_flares() { free_table(lens_flare_table); }
void free_all_glares() { free_table(glare_table); }

// A record's name as its popup item: underscores shown as blanks, as the
// items of every popup are. The popup list copies the text at once.
static const char *popup_item(const flare_table &t, int i) {
  static std::string item;
  if (i < 0 || i >= t.count) return nullptr;
  item = t.entries[i]->name;
  for (char &c : item)
    if (c == '_') c = ' ';
  return item.c_str();
}
static const char *flare_name(int i) { return popup_item(lens_flare_table, i); }
static const char *glare_name(int i) { return popup_item(glare_table, i); }

// The glare need-rect rule's reach: the largest radius of glare type `type`;
// a type outside the table is read as entry 0, as the glare itself draws it
// (the render reports it). No glares: 0, nothing to bound the reach by.
static int glare_max_radius(int type, float *radius) {
  maybe_load_glares();
  if (glare_table.count <= 0) return 0;
  if (type < 0 || type >= glare_table.count) type = 0;
  *radius = get_lens_flare_max_radius(glare_table.entries[type]);
  return 1;
}

void install_light_hooks() {
  glare_max_radius_hook = glare_max_radius;
  static const fromfile_popup_source flares = {maybe_load_lens_flares, get_n_flares, flare_name};
  static const fromfile_popup_source glares = {maybe_load_glares, get_n_glares, glare_name};
  set_fromfile_popup_source(0, &flares);
  set_fromfile_popup_source(1, &glares);
  exit_caches.free_all_lens_flares = free_all_lens_flares;
  exit_caches.free_all_glares = free_all_glares;
  exit_caches.free_glare_mask = free_glare_mask;
}
