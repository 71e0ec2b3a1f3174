#include "runtime/hostservices.h"
#include <cstdlib>
void *shake_malloc(size_t size) { return malloc(size); }
void shake_free(void *block) { free(block); }
int shake_check_abort() { return 0; }
int render_node_p() { return 1; }
void write_host_info_to_log(void *) {}
