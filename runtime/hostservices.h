// Services the engine calls in the host adapter. The host adapter defines
// them; until it is linked, the stand-ins of runtime/testing serve.
#pragma once

#include <cstddef>

void *shake_malloc(size_t size);
void shake_free(void *block);
int shake_check_abort();
int render_node_p();
void write_host_info_to_log(void *arg);
