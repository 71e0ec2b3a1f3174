// The texts of the grain, diffuse, pattern, feedback and flicker node types compile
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
const written_type kTypes[] = {{"Q_Grain", 3},         {"Q_Diffuse", 2},        {"Q_Psyko", 4},
                                {"Q_Feedback", 5},      {"Q_FeedbackDistort", 1}, {"Q_Flicker", 1},
                                {"Q_FlickerRemove", 2}, {"Q_FlickerMatch", 2},    {"Q_FlickerRmMatte", 4},
                                {"Q_FlickerMchMatte", 4}};

TEST(GrainTimeTexts, EveryTextBindsAtEveryElementCountItsInputsCanHave) {
  for (const written_type &w : kTypes) vztest::expect_texts_bind(w.name, w.written);
}

}  // namespace
