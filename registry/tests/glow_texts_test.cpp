// The texts of the glow, glint, edge-detect and emboss node types compile
// without a message at level 7 or above when their images have 1, 2, 3 or 4
// elements.
#include <gtest/gtest.h>

#include "registry/tests/text_binding_testutil.h"

namespace {

// Each node type with the number of its leading texts that are written.
struct written_type {
  const char *name;
  int written;
};
const written_type kGlowTypes[] = {{"Q_Glows", 36}, {"Q_Streaks", 2}, {"Q_EdgeRays", 4}, {"Q_Rays", 4}, {"Q_DropShadow", 4}, {"Q_Glint", 8}, {"Q_EdgeDetect", 6}, {"Q_Emboss", 8}};

TEST(GlowTexts, EveryTextBindsAtEveryElementCountItsInputsCanHave) {
  for (const written_type &w : kGlowTypes) vztest::expect_texts_bind(w.name, w.written);
}

}  // namespace
