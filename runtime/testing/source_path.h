// Where a test program finds the files of the source tree it was built from
// (sample photographs, golden outputs, shipped configuration), however it is
// started, and how it takes the shipped configuration files (library
// vz_sourcepath).
#pragma once

#include <string>
#include <vector>

namespace vztest {

// The path of a file of the source tree, given relative to its top (e.g.
// "samples/coffee.ppm"): under $VZ_SOURCE_DIR when that is set (CTest sets
// it), else under the source folder this build was configured from.
std::string source_path(const std::string &relative);

// The files the project ships in its configuration folder config/, relative
// to it. What use leaves there is not among them: the error log
// (q_error_log.txt) and its backup, the diagnostic log (q_log.text), a
// user's own files. A test takes the shipped configuration from here, never
// by copying or listing config/ whole.
const std::vector<std::string> &shipped_config_files();

// Copies the shipped configuration files from the source tree's config/
// into folder: all of them, or those that only names (a name of a folder,
// e.g. "stamps", takes the shipped files below it). Makes folder and the
// folders between as a user's copy would: folders 0777 and files 0666, less
// the creation mask; files there by those names are replaced. "" when done,
// else what could not be copied.
std::string copy_shipped_config(const std::string &folder, const std::vector<std::string> &only = {});

}  // namespace vztest
