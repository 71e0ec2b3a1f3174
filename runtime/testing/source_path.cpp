// Where a test program finds the files of its source tree (see
// source_path.h): a library of its own, so that the programs that do not
// link the engine (the command-line host's tests) find them the same way.
#include "runtime/testing/source_path.h"

#include <cstdlib>

namespace vztest {

std::string source_path(const std::string &relative) {
  const char *root = getenv("VZ_SOURCE_DIR");
  return std::string(root && *root ? root : VZ_BUILT_SOURCE_DIR) + "/" + relative;
}

}  // namespace vztest
