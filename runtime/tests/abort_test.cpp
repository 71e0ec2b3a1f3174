/*
 * Checks that the exception abort_to_top_level_cxx throws carries the code it was given.
 */
#include <gtest/gtest.h>

#include "runtime/runtime.h"

TEST(Abort, CarriesItsCode) {
  try {
    abort_to_top_level_cxx(-100);
  } catch (const VerorudaZuradOzudazuru &e) {
    EXPECT_EQ(e.code, -100);
    return;
  }
  FAIL() << "no exception";
}
