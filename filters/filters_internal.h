// What the files of the image filters share: float-to-integer conversions
// that never leave the int range, and the 16-bit saturation.
#pragma once

#include <cstdint>

// trunc(f) toward zero as int32; values beyond the int32 range (and NaN,
// as 0) are clamped instead of being undefined.
inline int32_t vzf_float_to_int_trunc(float f) {
  if (!(f == f)) return 0;
  if (f >= 2147483520.0f) return 2147483520;
  if (f <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(f);
}

// v clamped to -32767 .. 32767.
inline int16_t vzf_saturate16(int32_t v) {
  return static_cast<int16_t>(v > 32767 ? 32767 : v < -32767 ? -32767 : v);
}
inline int16_t vzf_saturate16_64(int64_t v) {
  return static_cast<int16_t>(v > 32767 ? 32767 : v < -32767 ? -32767 : v);
}

// trunc(f) saturated to -32767 .. 32767.
inline int16_t vzf_float_to_short_sat(float f) {
  if (!(f == f)) return 0;
  if (f >= 32767.0f) return 32767;
  if (f <= -32767.0f) return -32767;
  return static_cast<int16_t>(static_cast<int32_t>(f));
}

// The low 16 bits of v.
inline int16_t vzf_wrap16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

// Wrapping 32-bit add, subtract and multiply.
inline int32_t vzf_add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t vzf_sub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t vzf_mul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// Replaces each of count samples s of plane by gamma_table's entry (entry 0
// below 0, entry 4095 from 4096 up), stored as 16 bits.
void apply_gamma_table(int16_t *plane, int count);
