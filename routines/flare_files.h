// Lens-flare and glare description files: one grammar, one reader and one
// record type for q_lensflares.text and q_glares.text. Each file fills its
// own process-wide table, loaded on first use (main thread only) and kept
// until freed; drawing workers only read loaded records.
//
// Grammar (tokens of the effect language's tokenizer, "//" comments):
//   file        := { anything-but-begin | description }
//   description := "begin" name { element } "end"
//   element     := ("spot"|"blob"|"ring"|"hexagon") ["center" num]
//                  "radii" num{1..9} any-non-number num{3 x n_radii}
//                | "rays" ["center" num] "color" num num num "ray_number" num
//                  "jitter_angles" num "start_angle" num "radius_range" num num
//                  "ray_width" num "rand_seed" num
// ("center" only in the lens-flare file.) Numbers are stored as written.
#pragma once

constexpr int LENS_FLARE_MAX_SPOTS = 30;   // room; at most 29 are filled
constexpr int LENS_FLARE_MAX_RAYS = 10;    // room; at most 9 are filled
constexpr int SPOT_MAX_COLORS = 10;        // room for radii; at most 9 are filled
constexpr int LENS_FLARE_MAX_DESCS = 200;  // entries of each table
constexpr int LENS_FLARE_NAME_SIZE = 100;  // name buffer, NUL included

// One spot element ("spot", "blob", "ring" or "hexagon").
struct LensFlareSpot {
  float center;      // place on the flare axis: 1 the hot spot, 0 the pivot (1 for glares)
  int n_radii;       // 1 to 9
  int hexagon;       // 1 when written "hexagon"
  float radii[SPOT_MAX_COLORS];       // in units of the flare's horizontal half-extent
  float colors[3 * SPOT_MAX_COLORS];  // r, g, b of radius k at 3k, 3k+1, 3k+2
};

// One ray set ("rays").
struct LensFlareRays {
  float center;         // as for spots
  float color[3];       // r, g, b
  int ray_number;       // number of rays (truncated toward zero)
  float start_angle;    // degrees, first ray
  float jitter_angles;  // jitter as a fraction of the angle between rays
  float radius_min;     // shortest ray, half-extent units
  float radius_max;     // longest ray
  float ray_width;      // full width of a ray, half-extent units
  int rand_seed;        // seed of the jitter (truncated toward zero)
};

// One flare or glare description. The name comes first and the record is
// standard-layout, so the record's address is also its name string.
struct LensFlareDesc {
  char name[LENS_FLARE_NAME_SIZE];  // NUL-terminated, at most 99 characters
  int n_spots;                      // 0 to 29
  int n_rays;                       // 0 to 9
  LensFlareSpot *spots[LENS_FLARE_MAX_SPOTS];  // file order
  LensFlareRays *rays[LENS_FLARE_MAX_RAYS];    // file order
};

// Reads every description of path into table (max entries) and returns the
// count; with_center is 1 for the lens-flare file, 0 for the glare file. A
// file that cannot be opened is reported and gives 0, with the tokenizer's
// state as it was.
int load_lens_flares_from_file(const char *path, LensFlareDesc **table, int max, int with_center);
void maybe_load_lens_flares();
void maybe_load_glares();
// These do not load: call the matching maybe_load_ first.
int get_n_flares();
LensFlareDesc **get_lens_flares();
int get_n_glares();
LensFlareDesc **get_glares();
// The largest of 0, every spot radius and every ray set's radius_max.
float get_lens_flare_max_radius(const LensFlareDesc *desc);
void free_lens_flare(LensFlareDesc *desc);
void free_all_lens_flares();
void free_all_glares();

// Registers the tables with the data-file popups ("lens_flare_names",
// "glare_names"), the exit clean-up and the glare need-rect hook.
void install_light_hooks();
