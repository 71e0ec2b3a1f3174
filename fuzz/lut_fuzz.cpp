// Fuzz target: a LUT file, read and resampled into the converters' input
// and output tables as the configuration's "input_lut" and "output_lut"
// load.
#include <cstdint>

#include "fuzz/fuzz_common.h"
#include "host/abort.h"
#include "runtime/luts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  vzfuzz::quiet_errors();
  std::string path = vzfuzz::write_scratch("fuzz.lut", data, size);
  host_catch_abort(0, [&]() {
    set_input_lut_file(path.c_str());
    set_output_lut_file(path.c_str());
    init_luts();
    // Both tables exist or neither does: the file is the same.
    if ((use_input_lut != 0) != (use_output_lut != 0)) __builtin_trap();
    return 0;
  });
  free_luts();
  return 0;
}
