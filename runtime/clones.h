// Integer loops that run on every pixel are built twice, for AVX2 and for the
// baseline, and the loader picks one for the machine: integer results cannot
// depend on which, so never put this on a loop with float arithmetic.
//
// clang (the fuzz build) cannot multiversion function templates, and the
// fuzz build has no use for the AVX2 copy, so there the loops are built once.
#pragma once

#if defined(__clang__)
#define VZ_CLONES
#else
#define VZ_CLONES __attribute__((target_clones("avx2", "default")))
#endif
