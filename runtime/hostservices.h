// Services the engine calls in the host adapter. The host adapter defines
// them; programs without it (the unit tests) link the stand-ins of
// runtime/testing (library vz_hoststub).
#pragma once

#include <cstddef>

// A block from the host allocator chosen once per process; null on failure.
// Only outside parallel runs.
void *shake_malloc(size_t size);
// Returns a shake_malloc block to the same allocator.
void shake_free(void *block);
// Non-zero when the user interrupted the render of the current node.
int shake_check_abort();
// 1 when the host runs without its user interface (a background render).
int render_node_p();

// The host-information writer of the diagnostic log: the host adapter
// registers it in write_host_info_fun (null: none registered);
// write_host_info_to_log calls it with arg, or does nothing.
typedef void (*write_host_info_writer)(void *arg);
extern write_host_info_writer write_host_info_fun;
void write_host_info_to_log(void *arg);
