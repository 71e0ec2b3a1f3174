// The user-abort flag that every long loop of the engine polls, the exit
// that gives up a render, and small queries that name a node's inputs and a
// parameter's elements.
//
// Only the main thread asks the host whether the user interrupted (at most
// once per USER_ABORT_POLL_TICKS of the engine's tick clock) and writes the
// flag; worker threads only read it. The flag stays set until
// clear_abort_requested. The other operations run on the main thread.
#pragma once

#include <cstdint>

#include "language/genotype.h"

// Least ticks (100 per second) between two questions to the host.
constexpr uint32_t USER_ABORT_POLL_TICKS = 20;

// Reports message (when not null or empty) at level 8 and unwinds with
// abort_to_top_level_cxx(1).
[[noreturn]] void exit_effect(const char *message);
// The user-abort flag, 0 or 1.
int abort_requested_p();
void clear_abort_requested();
// Polls for a user abort and returns the flag. On the main thread the host
// is asked when more than USER_ABORT_POLL_TICKS ticks passed since the last
// question (or none was asked yet); workers only read the flag.
int check_pointer_abort();
// Has the parallel runner poll for a user abort (check_pointer_abort) as
// every run starts and while the main thread waits for the other workers of
// a run (mp_abort_poll), so that an interrupt reaches workers in long bands.
void register_runner_abort_poll();
// Test hook: the tick source of check_pointer_abort (null restores
// platform_clock_ticks); also forgets the last poll.
void set_abort_poll_clock(uint32_t (*ticks)());

// The element count to assume for an input of that name: 0, 1, 3 or 4.
// plugin_name is the node type's name with its "Q_" prefix, or a custom
// effect's own name; it may be null.
int input_name_to_vlen(const genotype *g, const char *input_name, const char *plugin_name);
// The display name of input i of the selected effect: its input name, or
// "Source" / "Source<i+1>" when that is empty. The text lives in one buffer
// that the next call overwrites.
const char *get_effect_input_image_name(int i);
// Writes the suffix naming element e of an elnum-element parameter into out
// (at least 8 bytes): "" for 1 element, " X" / " Y" for 2, " Red" / " Green"
// / " Blue" otherwise. Bad arguments are reported at level 7.
void set_elnum_name(char *out, int e, int elnum);
// 0 for the node types whose effects share one help page, else 1; the name
// comes without its "Q_" prefix.
int plugin_has_doc_page_per_effect_p(const char *node_type_name);
