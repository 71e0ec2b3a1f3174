// Fuzz entry for the lens-flare and glare file reader: the input is written
// to a scratch file and read as both a lens-flare file and a glare file.
// Every record read is freed; the reader must neither crash nor abort.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "routines/flare_files.h"
#include "routines/fuzz/scratch_file.h"
#include "runtime/errors.h"

namespace {
int quiet(int, const char *) { return 0; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const vzfuzz::ScratchFile scratch("");
  const std::string path = scratch.write(data, size);
  if (path.empty()) return 0;
  Q_set_err_handler(quiet);
  static LensFlareDesc *table[LENS_FLARE_MAX_DESCS];
  for (int with_center = 0; with_center < 2; with_center++) {
    int n = load_lens_flares_from_file(path.c_str(), table, LENS_FLARE_MAX_DESCS, with_center);
    for (int i = 0; i < n; i++) {
      (void)get_lens_flare_max_radius(table[i]);
      free_lens_flare(table[i]);
    }
  }
  return 0;
}
