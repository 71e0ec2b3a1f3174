// The settings of the configuration file "q_config.text" in the
// configuration folder. Besides the user's custom effect definitions the file
// carries five settings, each written as a key with a trailing colon and its
// value; every other word of the file is skipped:
//   multi_process_enable: <int>        0 turns the parallel runner off (default 1)
//   temp_mem_threshold_kbytes: <int>   idle instances' temp-image limit (default 32768)
//   scale_pixel_aspect_ratio: <num>    scale of every render's pixel aspect (default 0: none)
//   input_lut: <path>                  look-up table applied to host pixels
//   output_lut: <path>                 look-up table applied to output pixels
// The file is read at most once per process, by the first of the runner's
// initialisation and the first effect load; a changed file takes effect in
// the next process. Paths and tokens have no length limit. Main thread only.
#pragma once

#include <string>

// --- Settings -------------------------------------------------------------

// The idle-instance limit on temp images, in kilobytes.
extern int temp_mem_threshold_kbytes;
// The pixel-aspect scale of "scale_pixel_aspect_ratio"; 0 when not given.
extern float pixel_aspect_scale;
// The render state's pixel-aspect setter (set_pixel_aspect_ratio), which a
// legal scale is handed to; installed by the evaluator, null does nothing.
extern void (*config_pixel_aspect_ratio_fun)(float y_scale);

// --- Paths ----------------------------------------------------------------

// The configuration file and the data files beside it: the bare file names
// ("q_config.text", "q_lensflares.text", "q_glares.text", "q_filmtypes.text")
// until set_config_paths builds them, then "<folder>/<name>".
extern std::string config_file_path;
extern std::string lens_flares_file_path;
extern std::string glares_file_path;
extern std::string film_types_file_path;

// On its first call only, builds the four paths in folder.
void set_config_paths(const char *folder);
// Build the paths in the configuration folder (get_config_dir) on the first
// call of any of them and return one path; readers of the data files use
// these rather than the variables, which hold bare names until then.
const char *get_config_file_path();
const char *get_lens_flares_file_path();
const char *get_glares_file_path();
const char *get_film_types_file_path();

// --- Reading --------------------------------------------------------------

// Once per process: builds the paths and reads the configuration file.
void read_config_file_once();
// 1 once read_config_file_once (or an effect load) has read the file.
int config_file_read_p();
// Marks the configuration as read without reading it (effect loaders that
// read it themselves).
void mark_config_file_read();
// Reads the settings from path; see config.cpp for the messages.
void read_config_file_params(const char *path);
// Opens a configuration file (its settings or its custom effects) for
// reading as a file of the engine's own. A failed open is reported at level
// 8 as "Failed opening config file: <path>: <why>", once for a path and a
// reason: the settings and the custom effects read the same file, and one
// refusal gives one message.
FILE *open_config_text(const char *path);
// The "scale_pixel_aspect_ratio" value: 0 when token is a legal scale (a
// number above 0.001, which becomes the scale and goes to the render state,
// or exactly 0, which changes nothing), -1 when it is not (a token that is no
// number also sets the scale to 0).
int set_pixel_aspect_scale(const char *token);
// The settings that differ from the defaults, joined by ", ":
// "multiprocessing: OFF", "pixel aspect ratios scaled by %g", "LUTs: ON";
// empty when none does.
std::string make_config_summary_string();
// Makes read_config_file_once the parallel runner's configuration reader,
// so that the runner's first use reads the file.
void register_config_reader();

// --- Test support ----------------------------------------------------------

// Puts every setting, path and flag of this file back to its start-up value.
void reset_config_for_testing();
