// Test and benchmark support: what compiling an effect definition with
// every node function of the catalogue needs.
#pragma once

#include "language/compile.h"
#include "language/reader.h"
#include "language/funinfo.h"
#include "runtime/fixmath.h"

namespace vztest {

// Fills the fixed-point tables the kernels read, defines the full
// catalogue and installs the compile passes. Call once per process.
inline void use_full_catalogue() {
  fill_sqrt_tables();
  fill_sin_table();
  fill_atan_table();
  def_all_node_funs();
  tables_initialized_p = 1;
  install_compile_passes();
}

}  // namespace vztest
