// Where a test program finds the files of the source tree it was built from
// (sample photographs, golden outputs, shipped configuration), however it is
// started (library vz_testsupport).
#pragma once

#include <string>

namespace vztest {

// The path of a file of the source tree, given relative to its top (e.g.
// "samples/coffee.ppm"): under $VZ_SOURCE_DIR when that is set (CTest sets
// it), else under the source folder this build was configured from.
std::string source_path(const std::string &relative);

}  // namespace vztest
