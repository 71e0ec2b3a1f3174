// Fuzz target: the configuration file "q_config.text": its settings, the
// headers of its custom effects, and the first custom effects themselves as
// a custom node's creation loads them.
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_common.h"
#include "host/abort.h"
#include "language/config.h"
#include "language/custom_effects.h"
#include "language/genotype.h"
#include "language/globals.h"
#include "language/loading.h"
#include "language/nodestore.h"
#include "evaluator/globals.h"
#include "runtime/luts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  vzfuzz::start_plugin_once();
  vzfuzz::quiet_errors();
  static Globals *state = init_globals();
  current_globals = state;
  std::string path = vzfuzz::write_scratch("q_config.text", data, size);
  host_catch_abort(0, [&]() {
    read_config_file_params(path.c_str());
    custom_genotype_info *infos = nullptr;
    int n = get_custom_genotype_infos(path.c_str(), &infos);
    free(infos);
    for (int i = 0; i < n && i < 3; i++) {
      genotype *g = load_nth_genotype_in_file(path.c_str(), i);
      if (g) free_genotype(g);
    }
    return 0;
  });
  // The settings go back to their defaults for the next input; LUT paths
  // the file named are forgotten unread.
  reset_config_for_testing();
  input_lut_given = output_lut_given = 0;
  return 0;
}
