// Integer loops that run on every pixel are built three times, for AVX-512
// (x86-64-v4), for AVX2 and for the baseline, and the loader picks one for
// the machine: integer results cannot depend on which. Never put this on a loop with float arithmetic, except
// where every float step is a single correctly rounded operation (conversion,
// product, quotient; no contraction) proved to give the exact integer result
// (the hue shift's and the division kernels' quotients): those round alike in
// every copy.
//
// Built once where the copies cannot work: clang (the fuzz build) cannot
// multiversion function templates, and under ThreadSanitizer the loader runs
// the instrumented resolver that picks a copy before the sanitizer is up.
#pragma once

#if defined(__clang__) || defined(__SANITIZE_THREAD__)
#define VZ_CLONES
#else
#define VZ_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#endif

// The widest vectors this processor runs, for the few loops written by hand
// for one instruction set (the copies above are chosen by the loader
// instead). Found once; every level gives the same results.
enum vz_vector_level : int {
  VZ_VECTORS_BASELINE = 0,  // the portable loops alone
  VZ_VECTORS_AVX2 = 1,
  VZ_VECTORS_AVX512BW = 2,  // AVX-512 F and BW
};
int vz_vector_level();
// Whether this processor also runs AVX-512 VBMI (byte permutes across a
// whole vector), which the byte table passes look up in. Found once.
bool vz_vector_byte_permutes();
