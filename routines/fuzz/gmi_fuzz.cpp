// Fuzz entry for the GMI stamp file reader: the input is written to a scratch
// file and read with load_stamps_from_gmi into a collection record; every
// stamp read is freed again. Reports go to a quiet error handler.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "routines/fuzz/scratch_file.h"
#include "routines/stamps.h"
#include "runtime/abort.h"
#include "runtime/errors.h"
#include "runtime/memory.h"

namespace {
int quiet_gmi(int, const char *) { return 0; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput_gmi(const uint8_t *data, size_t size) {
  static const vzfuzz::ScratchFile scratch(".gmi");
  static StampCollection collection;
  const std::string path = scratch.write(data, size);
  if (path.empty()) return 0;
  error_handler previous = Q_set_err_handler(quiet_gmi);
  collection.n_stamps = 0;
  try {
    int n = load_stamps_from_gmi(path.c_str(), &collection);
    for (int i = 0; i < n; i++) free_check_fun(collection.stamps[i].buffer, 0, 0);
  } catch (const VerorudaZuradOzudazuru &) {
  }
  Q_set_err_handler(previous);
  return 0;
}

#ifndef VZ_FUZZ_NO_ENTRY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return LLVMFuzzerTestOneInput_gmi(data, size);
}
#endif
