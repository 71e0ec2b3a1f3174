// The user-abort poll and flag, the render's give-up exit, and the names of
// inputs and parameter elements.
#include "language/user_abort.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "language/elnum_ctx.h"
#include "platform/clock.h"
#include "runtime/abort.h"
#include "runtime/errors.h"
#include "runtime/hostservices.h"
#include "runtime/runner.h"

namespace {

// Written by the main thread only; workers read it without a lock.
std::atomic<int> abort_requested{0};

// The poll clock and the last question to the host (main thread only).
uint32_t (*poll_clock)() = nullptr;
uint32_t last_poll_ticks = 0;
// Tells "never asked" from "asked at tick 0"; without it a clock starting at 5 would put off the
// first question.
bool polled = false;

// The buffer of get_effect_input_image_name.
std::string input_image_name;

bool starts_with(const char *s, const char *prefix) {
  return strncmp(s, prefix, strlen(prefix)) == 0;
}

// Matches whole names and case, so "FromObj" is not taken for "From".
bool one_of(const char *s, std::initializer_list<const char *> names) {
  for (const char *n : names)
    if (strcmp(s, n) == 0) return true;
  return false;
}

}  // namespace

// The message goes through "%s", so percent signs in it print as they are. A null or empty message
// unwinds without a report.
void exit_effect(const char *message) {
  if (message && message[0]) Q_error(8, "%s", message);
  abort_to_top_level_cxx(1);
}

// Relaxed order is enough because the flag stands alone and announces no other data.
int abort_requested_p() { return abort_requested.load(std::memory_order_relaxed); }

// The time of the last poll is kept, so clearing the flag does not bring the next question
// forward.
void clear_abort_requested() { abort_requested.store(0, std::memory_order_relaxed); }

// After a poll at tick 1000, a call at 1020 returns the flag as it is and one at 1021 asks again.
// After a poll at 0xFFFFFFFA, a call at tick 4 asks although only 10 ticks passed, because 4 is
// below the last reading.
int check_pointer_abort() {
  if (!main_thread_p()) return abort_requested_p();
  uint32_t t = poll_clock ? poll_clock() : platform_clock_ticks();
  // Differences are taken as unsigned 32-bit values, so the tick counter
  // may wrap; a reading behind the last poll asks again.
  if (polled && t - last_poll_ticks <= USER_ABORT_POLL_TICKS && t >= last_poll_ticks)
    return abort_requested_p();
  // Only a yes is stored; a later no from the host leaves a set flag alone.
  if (shake_check_abort()) abort_requested.store(1, std::memory_order_relaxed);
  last_poll_ticks = t;
  polled = true;
  return abort_requested_p();
}

void register_runner_abort_poll() {
  mp_abort_poll = [] { check_pointer_abort(); };
}

// The last poll is forgotten because readings of two different clocks cannot be compared.
void set_abort_poll_clock(uint32_t (*ticks)()) {
  poll_clock = ticks;
  polled = false;
  last_poll_ticks = 0;
}

// The first matching rule wins. A null or unlisted name such as "Matte2" falls through to 4.
int input_name_to_vlen(const genotype *g, const char *input_name, const char *plugin_name) {
  const char *name = input_name ? input_name : "";
  if (starts_with(name, "Source") || starts_with(name, "Back")) return 4;
  if (one_of(name, {"Front", "Foreground", "From", "To", "Dummy"})) return 4;
  if (one_of(name, {"EdgeGen", "ZBuffer"})) return 1;
  if (one_of(name, {"Matte", "Track", "Lens", "Bumps", "Centers", "Match", "Depth"})) return 0;
  // These give 0 only when the second input's name starts with "Back"; with "Fore" there, or no
  // genotype, they give 4.
  if (one_of(name, {"FromObj", "ToObj"}))
    return g && starts_with(g->input_names[1].c_str(), "Back") ? 0 : 4;
  // "BlurMotion" gives 0, but "Q_Blur" gives 3 because the prefix is compared from the first
  // character.
  if (strcmp(name, "Mirel_Mask") == 0) return plugin_name && starts_with(plugin_name, "Blur") ? 0 : 3;
  if (strcmp(name, "Mask") == 0) return g && (g->effect_flags & EFFECT_MASK_COLOR) ? 3 : 0;
  return 4;
}

// The default is built first and then replaced by a non-empty input name, so an index out of range
// or a missing genotype still yields a name.
const char *get_effect_input_image_name(int i) {
  const Globals *s = globals_or_defaults();
  if (s->effect_n_inputs < 2)
    input_image_name = "Source";
  else
    input_image_name = "Source" + std::to_string(i + 1);
  const genotype *g = s->effect_genotype;
  if (!g) {
    Q_error(7, "get_effect_input_image_name: Globals->effect_genotype is not set.\n");
  } else if (i >= 0 && i < MAX_GENOTYPE_INPUTS && !g->input_names[i].empty()) {
    input_image_name = g->input_names[i];
  }
  return input_image_name.c_str();
}

void set_elnum_name(char *out, int e, int elnum) {
  // Bad arguments are reported but still get a suffix: e 3 of 4 elements writes " Blue".
  if (elnum < 1 || elnum > 3 || e < 0 || e >= elnum)
    Q_error(7, "set_elnum_name: bad vars e %d  elnum %d \n", e, elnum);
  const char *suffix;
  if (elnum == 1)
    suffix = "";
  else if (elnum == 2)
    suffix = e == 0 ? " X" : " Y";
  else
    suffix = e == 0 ? " Red" : e == 1 ? " Green" : " Blue";
  strcpy(out, suffix);
}

// Names are compared whole, so "Q_MathOps" or "Layers" counts as having its own page, as does
// null.
int plugin_has_doc_page_per_effect_p(const char *node_type_name) {
  if (!node_type_name) return 1;
  return one_of(node_type_name, {"MathOps", "Layer", "LayerComp", "FieldTool", "EdgeRays",
                                 "EdgeRaysMsk", "EdgeRaysMask", "BlurMotion", "BlurMotionMask",
                                 "BlurMotionCurves", "BlurMoCurves"})
             ? 0
             : 1;
}
