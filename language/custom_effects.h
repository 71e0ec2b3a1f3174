// The headers of the user's custom effects: the definitions written into the
// configuration file "q_config.text" in the effect language, starting with
// "(def_effect" or "(define". Only each effect's name and input list are
// read here, so that the host adapter can declare the custom effects and
// their inputs at start-up; the definitions themselves are compiled when a
// custom effect node is created (load_nth_effect_from_file).
//
// The records are read from the file once per process and cached until
// free_custom_genotype_infos. Messages go through Q_error at level 8 unless
// said otherwise. Main thread only.
#pragma once

#include <cstdint>

constexpr int CUSTOM_NAME_SIZE = 32;        // name bytes, terminator included
constexpr int CUSTOM_INPUT_NAME_SIZE = 12;  // input-name bytes, terminator included
constexpr int CUSTOM_MAX_INPUTS = 4;

// One custom effect's header.
struct custom_genotype_info {
  char name[CUSTOM_NAME_SIZE];  // the effect name as written, cut to 31 characters
  int32_t n_inputs;             // input names, 0 to 4
  char input_names[CUSTOM_MAX_INPUTS][CUSTOM_INPUT_NAME_SIZE];  // in list order, cut to 11
};

// Reads the headers of every definition in the file at path into a new
// array (*out, freed with free()) and returns their number; a file that
// cannot be opened gives 0 (reported) and *out null. A header without an
// input list ("Error while reading custom plug-in %s \n") or cut short by
// the end of the file ("Eof while reading custom plug-in %s \n") ends the
// reading; the headers read before it are kept, and the file is closed on
// every path. Names that do not fit their field are cut with a level-7
// report.
int get_custom_genotype_infos(const char *path, custom_genotype_info **out);
// The number of custom effects, read from the configuration file
// (get_config_file_path) on the first call.
int maybe_get_custom_genotype_infos();
// Record n, reading the file first when needed; null unless 0 <= n < count.
custom_genotype_info *get_custom_genotype_info_n(int n);
// Frees the cached records; the next query reads the file again.
void free_custom_genotype_infos();
