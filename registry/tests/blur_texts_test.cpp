// The texts of the blur, defocus, sharpen and posterize node types compile
// without a message at level 7 or above when their images have 1, 2, 3 or 4
// elements.
#include <gtest/gtest.h>

#include "registry/tests/text_binding_testutil.h"

namespace {

const char *const kBlurTypes[] = {"Q_Blurs",    "Q_RackDefocus", "Q_RackDfComp",
                                  "Q_SoftFocus", "Q_EdgeBlur",   "Q_Sharpen",
                                  "Q_ZDepthCueBlur", "Q_BandPass", "Q_Posterize"};

TEST(BlurTexts, EveryTextBindsAtEveryElementCountItsInputsCanHave) {
  for (const char *name : kBlurTypes) vztest::expect_texts_bind(name);
}

}  // namespace
