// The texts of the light node types (lens flare, spot light, glare) compile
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
const written_type kLightTypes[] = {{"Q_LensFlare", 4}, {"Q_SpotLight", 1}, {"Q_Glare", 4}};

TEST(LightTexts, EveryTextBindsAtEveryElementCountItsInputsCanHave) {
  for (const written_type &w : kLightTypes) vztest::expect_texts_bind(w.name, w.written);
}

}  // namespace
