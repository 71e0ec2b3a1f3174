// The texts of the warp, distortion and motion-blur node types compile
// without a message at level 7 or above when their images have 1, 2, 3 or 4
// elements.
#include <gtest/gtest.h>

#include "registry/tests/text_binding_testutil.h"

namespace {

const char *const kWarpTypes[] = {"Q_Warps", "Q_Shake", "Q_Distort", "Q_Kaleido", "Q_BlurMotion",
                                  "Q_BlurMoCurves"};

TEST(WarpTexts, EveryTextBindsAtEveryElementCountItsInputsCanHave) {
  for (const char *name : kWarpTypes) vztest::expect_texts_bind(name);
}

}  // namespace
