// Times reading and compiling forty small effect definitions with the full
// node-function catalogue: what creating a node of a node type costs.
#include <benchmark/benchmark.h>

#include "language/language.h"
#include "nodefuns/nodefuns.h"
#include "runtime/runtime.h"
#include "nodefuns/testing/full_catalogue.h"

namespace {

// Eight bodies repeat in the same order while the amount steps through ten values from 0.05 to
// 0.95, so the body follows the number modulo 8 and the amount the number modulo 10. Bench_8
// therefore has the body of Bench_0 but the amount 0.85, and no two definitions share both. Adding
// or removing one changes the work of an iteration, and the benchmark's name no longer fits.
const char *const kDefinitions = R"(
(def_effect Bench_0 (Source) amount = 0.05 dest = (+ Source amount))
(def_effect Bench_1 (Source) amount = 0.15 dest = (blur (* Source amount) 0.02 0 1 0))
(def_effect Bench_2 (Source) amount = 0.25 dest = (interp Source (blur Source 0.01 0 1 0) amount))
(def_effect Bench_3 (Source) amount = 0.35 dest = (hue_shift (sat_scale Source amount) 0.1))
(def_effect Bench_4 (Source) amount = 0.45 dest = (comp_rgba (blur Source 0.03 0 1 0) Source))
(def_effect Bench_5 (Source) amount = 0.55 dest = (+ (blur (+ (blur Source 0.01 0 1 0) amount) 0.02 0 1 0) (* Source 0.5)))
(def_effect Bench_6 (Source) amount = 0.65 dest = (clamp (screen Source (* Source amount)) 0 1))
(def_effect Bench_7 (Source) amount = 0.75 dest = (if+ amount (blur Source 0.01 0 1 0) (max Source 0.25)))
(def_effect Bench_8 (Source) amount = 0.85 dest = (+ Source amount))
(def_effect Bench_9 (Source) amount = 0.95 dest = (blur (* Source amount) 0.02 0 1 0))
(def_effect Bench_10 (Source) amount = 0.05 dest = (interp Source (blur Source 0.01 0 1 0) amount))
(def_effect Bench_11 (Source) amount = 0.15 dest = (hue_shift (sat_scale Source amount) 0.1))
(def_effect Bench_12 (Source) amount = 0.25 dest = (comp_rgba (blur Source 0.03 0 1 0) Source))
(def_effect Bench_13 (Source) amount = 0.35 dest = (+ (blur (+ (blur Source 0.01 0 1 0) amount) 0.02 0 1 0) (* Source 0.5)))
(def_effect Bench_14 (Source) amount = 0.45 dest = (clamp (screen Source (* Source amount)) 0 1))
(def_effect Bench_15 (Source) amount = 0.55 dest = (if+ amount (blur Source 0.01 0 1 0) (max Source 0.25)))
(def_effect Bench_16 (Source) amount = 0.65 dest = (+ Source amount))
(def_effect Bench_17 (Source) amount = 0.75 dest = (blur (* Source amount) 0.02 0 1 0))
(def_effect Bench_18 (Source) amount = 0.85 dest = (interp Source (blur Source 0.01 0 1 0) amount))
(def_effect Bench_19 (Source) amount = 0.95 dest = (hue_shift (sat_scale Source amount) 0.1))
(def_effect Bench_20 (Source) amount = 0.05 dest = (comp_rgba (blur Source 0.03 0 1 0) Source))
(def_effect Bench_21 (Source) amount = 0.15 dest = (+ (blur (+ (blur Source 0.01 0 1 0) amount) 0.02 0 1 0) (* Source 0.5)))
(def_effect Bench_22 (Source) amount = 0.25 dest = (clamp (screen Source (* Source amount)) 0 1))
(def_effect Bench_23 (Source) amount = 0.35 dest = (if+ amount (blur Source 0.01 0 1 0) (max Source 0.25)))
(def_effect Bench_24 (Source) amount = 0.45 dest = (+ Source amount))
(def_effect Bench_25 (Source) amount = 0.55 dest = (blur (* Source amount) 0.02 0 1 0))
(def_effect Bench_26 (Source) amount = 0.65 dest = (interp Source (blur Source 0.01 0 1 0) amount))
(def_effect Bench_27 (Source) amount = 0.75 dest = (hue_shift (sat_scale Source amount) 0.1))
(def_effect Bench_28 (Source) amount = 0.85 dest = (comp_rgba (blur Source 0.03 0 1 0) Source))
(def_effect Bench_29 (Source) amount = 0.95 dest = (+ (blur (+ (blur Source 0.01 0 1 0) amount) 0.02 0 1 0) (* Source 0.5)))
(def_effect Bench_30 (Source) amount = 0.05 dest = (clamp (screen Source (* Source amount)) 0 1))
(def_effect Bench_31 (Source) amount = 0.15 dest = (if+ amount (blur Source 0.01 0 1 0) (max Source 0.25)))
(def_effect Bench_32 (Source) amount = 0.25 dest = (+ Source amount))
(def_effect Bench_33 (Source) amount = 0.35 dest = (blur (* Source amount) 0.02 0 1 0))
(def_effect Bench_34 (Source) amount = 0.45 dest = (interp Source (blur Source 0.01 0 1 0) amount))
(def_effect Bench_35 (Source) amount = 0.55 dest = (hue_shift (sat_scale Source amount) 0.1))
(def_effect Bench_36 (Source) amount = 0.65 dest = (comp_rgba (blur Source 0.03 0 1 0) Source))
(def_effect Bench_37 (Source) amount = 0.75 dest = (+ (blur (+ (blur Source 0.01 0 1 0) amount) 0.02 0 1 0) (* Source 0.5)))
(def_effect Bench_38 (Source) amount = 0.85 dest = (clamp (screen Source (* Source amount)) 0 1))
(def_effect Bench_39 (Source) amount = 0.95 dest = (if+ amount (blur Source 0.01 0 1 0) (max Source 0.25)))
)";

// The benchmark library may call the benchmark function several times while it settles on an
// iteration count, so the flag makes later calls return at once. The flag is a plain bool, set
// before the work is done, which suits calls from one thread.
void set_up_compiler() {
  static bool done = false;
  if (done) return;
  done = true;
  // Static, because current_globals still points at it after this function returns.
  static Globals state;
  init_globals_members(&state);
  current_globals = &state;
  // Comes last, when the globals are initialised and current.
  vztest::use_full_catalogue();
}

// Setup stays outside the timed loop; an iteration covers opening the text, reading the forty
// definitions and freeing the results.
void BM_CompileFortyDefinitions(benchmark::State &st) {
  set_up_compiler();
  // Runs on across iterations: three iterations with no failures leave 120 here.
  int compiled = 0;
  for (auto _ : st) {
    // The inner loop reads until no definition is left, so the text has to be opened again for
    // each iteration.
    open_reading_from_string(kDefinitions);
    char name[64];
    while (read_to_next_def(name, sizeof name) == 0) {
      genotype *g = read_genotype_1(name);
      // A definition that gives null is neither counted nor freed, so a failure shows up as a
      // lower rate and does not stop the run.
      if (g) {
        compiled++;
        // Freed inside the timed loop, so the cost of release is part of the result and memory
        // does not grow with the iteration count.
        free_genotype(g);
      }
    }
  }
  // kIsRate divides the total by the measured time: 40 definitions in 2 ms give 20000 per second.
  st.counters["definitions/s"] = benchmark::Counter(compiled, benchmark::Counter::kIsRate);
}
// The time shown is for all forty definitions; divide by 40 for the mean cost of one.
BENCHMARK(BM_CompileFortyDefinitions)->Unit(benchmark::kMicrosecond);

}  // namespace
