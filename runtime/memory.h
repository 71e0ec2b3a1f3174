// Checked memory: ordinary blocks from the system allocator, image-sized
// blocks from the host allocator (shake_malloc / shake_free). Running out of
// memory is never returned to the caller: it is reported at level 8 and ends
// the current host call through abort_to_top_level_cxx(-100). Sizes are signed
// 32-bit byte counts; 0 gives null and a negative size counts as exhausted
// memory. While the runner's workers run on several threads, the four checked
// functions are serialised by one memory lock, which is never held across the
// report or the unwind of an out-of-memory abort.
#pragma once

#include <cstddef>

void *malloc_check_fun(int size, int reserved1, int reserved2);
void free_check_fun(void *block, int reserved1, int reserved2);
// The system realloc as it is: no lock, no report, no abort; null is the
// caller's to handle (a negative size gives null and leaves block alone).
void *realloc_check_fun(void *block, int ignored, int size);
// strlen(src) + extra + 1 bytes holding a copy of src.
char *malloc_copy_string_func(const char *src, int extra, int reserved1, int reserved2);
// Inside a parallel run these report the misuse at level 7 and use the
// system allocator instead of the host's.
void *malloc_big_check_fun(int size);
void free_big_check_fun(void *block);
// Destroys the memory lock; no allocation takes it afterwards.
void free_malloc_mutex();

// Checking hooks kept for callers; they do nothing.
void check_malloc_chain();
void print_malloc_chain();
void check_malloc_ptr(void *block);
void check_malloc_counts();

// Test hook: after n more successful system allocations made by the checked
// allocators, the next one fails as if malloc returned null (once); a negative
// n turns the hook off.
void memory_fail_system_alloc_after(int n);
