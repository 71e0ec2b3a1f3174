// Provisional checked memory; replaced by the full allocator layer.
#include "runtime/memory.h"

#include <cstdlib>

#include "runtime/abort.h"
#include "runtime/errors.h"

void *malloc_check_fun(int size, int, int) {
  if (size == 0) return nullptr;
  void *p = malloc((size_t)size);
  if (!p) {
    Q_error(8, "Vazadara ran out of memory trying to allocate %ld bytes.\nNot enough memory.\n", (long)size);
    abort_to_top_level_cxx(-100);
  }
  return p;
}
void free_check_fun(void *block, int, int) { free(block); }
