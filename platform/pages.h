// Large blocks written soon after they are allocated (whole-frame buffers,
// planes): aligned to 2 MB with their whole 2 MB stretches marked for huge
// pages, so that the first touch of a fresh block takes a few faults per
// block rather than one per 4 KB page, which on a virtual machine can cost
// more than filling the memory. Only a hint to the kernel: no byte depends
// on it. Smaller blocks come from malloc; every block is freed with free.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

inline constexpr size_t kPlatformHugePage = size_t{1} << 21;
inline constexpr size_t kPlatformHugeBlockMin = size_t{4} << 20;

// Marks the whole 2 MB stretches of a block not yet touched (one from
// elsewhere, such as a vector's reserved storage) for huge pages.
inline void platform_advise_huge(void *p, size_t bytes) {
  const uintptr_t a = (reinterpret_cast<uintptr_t>(p) + kPlatformHugePage - 1) & ~(kPlatformHugePage - 1);
  const uintptr_t b = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kPlatformHugePage - 1);
  if (b > a) madvise(reinterpret_cast<void *>(a), b - a, MADV_HUGEPAGE);
}

// bytes bytes (at least one), or null when memory ran out.
inline void *platform_alloc_block(size_t bytes) {
  if (bytes < kPlatformHugeBlockMin) return malloc(bytes ? bytes : 1);
  void *p = nullptr;
  if (posix_memalign(&p, kPlatformHugePage, bytes) != 0) return nullptr;
  platform_advise_huge(p, bytes);
  return p;
}
