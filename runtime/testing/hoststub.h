// Controls of the host-service stand-ins (library vz_hoststub): tests set the
// answers of the host services and make the host allocator fail on demand.
#pragma once

// After n more successful shake_malloc calls the next one returns null (once);
// a negative n turns failures off.
void hoststub_fail_shake_malloc_after(int n);
// Calls of shake_malloc and shake_free so far (failed ones included).
int hoststub_shake_malloc_calls();
int hoststub_shake_free_calls();
// The answers of shake_check_abort (default 0) and render_node_p (default 1).
void hoststub_set_check_abort(int value);
void hoststub_set_render_node_p(int value);
