// Checked memory: ordinary blocks from the system allocator, image-sized
// blocks from the host allocator. Running out of memory is reported and ends
// the current host call through abort_to_top_level_cxx(-100); it is never
// returned to the caller. Sizes are signed 32-bit byte counts.
#pragma once

#include <cstddef>

void *malloc_check_fun(int size, int reserved1, int reserved2);
void free_check_fun(void *block, int reserved1, int reserved2);
void *realloc_check_fun(void *block, int ignored, int size);
char *malloc_copy_string_func(const char *src, int extra, int reserved1, int reserved2);
void *malloc_big_check_fun(int size);
void free_big_check_fun(void *block);
void free_malloc_mutex();
