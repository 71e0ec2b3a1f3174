/*
 * Asks the processor which vector instructions it runs and keeps each answer in a function-local
 * static, which C++ initialises once even when threads race.
 */
#include "runtime/clones.h"

namespace {

int detect_vector_level() {
#if defined(__GNUC__) && defined(__x86_64__)
  // Also when asked before the library's own constructors have run.
  __builtin_cpu_init();
  // Both features are required: a processor with F alone falls through to the AVX2 test.
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")) return VZ_VECTORS_AVX512BW;
  if (__builtin_cpu_supports("avx2")) return VZ_VECTORS_AVX2;
#endif
  return VZ_VECTORS_BASELINE;
}

}  // namespace

bool vz_vector_byte_permutes() {
#if defined(__GNUC__) && defined(__x86_64__)
  static const bool found = [] {
    __builtin_cpu_init();
    return vz_vector_level() >= VZ_VECTORS_AVX512BW && __builtin_cpu_supports("avx512vbmi");
  }();
  return found;
#else
  return false;
#endif
}

int vz_vector_level() {
  static const int found = detect_vector_level();
  return found;
}
