// Fuzz target: an effect-definition text through the preprocessor, the
// reader and the compile passes, as a node type's texts are loaded.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "host/abort.h"
#include "language/genotype.h"
#include "language/globals.h"
#include "language/loading.h"
#include "language/nodestore.h"
#include "evaluator/globals.h"
#include "language/preproc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  vzfuzz::start_plugin_once();
  vzfuzz::quiet_errors();
  static Globals *state = init_globals();
  current_globals = state;
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  if (remove_comments_and_false_if_statements(text.data(), "fuzz") != 0) return 0;
  host_catch_abort(0, [&]() {
    genotype *g = make_genotype_from_string(text.data());
    if (g) free_genotype(g);
    return 0;
  });
  return 0;
}
