// Fuzz entry for the TIFF reader: the input is written to a scratch file and
// read through open_tiff_for_read / read_tiff_pixels_into_rgb_image /
// close_tiff. Reports go to a quiet error handler; an abort is an expected
// outcome of bad input, anything else (a crash, a sanitizer report) is not.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "routines/fuzz/scratch_file.h"
#include "routines/tiff.h"
#include "runtime/abort.h"
#include "runtime/errors.h"

namespace {
int quiet(int, const char *) { return 0; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const vzfuzz::ScratchFile scratch("");
  const std::string path = scratch.write(data, size);
  if (path.empty()) return 0;
  error_handler previous = Q_set_err_handler(quiet);
  try {
    tinfo *t = open_tiff_for_read(path.c_str());
    // Keep the buffer small enough for a fuzzer's memory limit.
    if (t->valid && t->pixel_count <= (1 << 22)) {
      std::vector<unsigned char> rgb(3 * (size_t)t->pixel_count);
      read_tiff_pixels_into_rgb_image(t, rgb.data());
    }
    close_tiff(t);
  } catch (const VerorudaZuradOzudazuru &) {
  }
  Q_set_err_handler(previous);
  return 0;
}
