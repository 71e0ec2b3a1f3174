#include "platform/pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

// Blocks of every size are usable to their last byte and freed with free;
// large ones start on a 2 MB boundary (where huge pages can back them).
TEST(Pages, BlocksOfEverySize) {
  const size_t sizes[] = {0, 1, 4095, kPlatformHugeBlockMin - 1, kPlatformHugeBlockMin,
                          kPlatformHugeBlockMin + 1, 3 * kPlatformHugePage + 12345};
  for (size_t bytes : sizes) {
    unsigned char *p = static_cast<unsigned char *>(platform_alloc_block(bytes));
    ASSERT_NE(p, nullptr) << bytes;
    if (bytes >= kPlatformHugeBlockMin) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % kPlatformHugePage, 0u) << bytes;
    }
    if (bytes > 0) {
      memset(p, 0xa5, bytes);
      EXPECT_EQ(p[bytes - 1], 0xa5) << bytes;
    }
    free(p);
  }
}
