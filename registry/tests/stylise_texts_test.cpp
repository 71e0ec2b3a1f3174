// The texts of the stylising node types compile without a message at level
// 7 or above when their images have 1, 2, 3 or 4 elements.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "language/elnum_ctx.h"
#include "language/language.h"
#include "language/loading.h"
#include "nodefuns/testing/full_catalogue.h"
#include "registry/effect_texts.h"
#include "registry/tests/text_binding_testutil.h"
#include "runtime/testing/testing.h"

namespace {

// Each node type with the number of its leading texts that are written.
struct written_type {
  const char *name;
  int written;
};
const written_type kStyliseTypes[] = {{"Q_DogVision", 1}, {"Q_Vignette", 1},    {"Q_FilmDamage", 1},
                                      {"Q_Cartoon", 2},   {"Q_BleachBypass", 1}, {"Q_Mosaic", 2},
                                      {"Q_HalfTone", 4},  {"Q_ScanLines", 2},    {"Q_JpegDamage", 1}};

TEST(StyliseTexts, EveryTextBindsAtEveryElementCountItsInputsCanHave) {
  for (const written_type &w : kStyliseTypes) vztest::expect_texts_bind(w.name, w.written);
}

// The film-damage text declares its 89 parameters, one below the limit.
TEST(StyliseTexts, FilmDamageDeclaresItsParameters) {
  vztest::use_full_catalogue();
  const RegistryNodeType *t = registry_find_node_type("Q_FilmDamage");
  ASSERT_NE(t, nullptr);
  const std::string text = registry_texts(t)[0];
  // A parameter is an assignment whose value is a constant: a number, a
  // quoted expression or a vector.
  int n = 0;
  for (size_t at = text.find('='); at != std::string::npos; at = text.find('=', at + 1)) {
    size_t v = at + 1;
    while (v < text.size() && text[v] == ' ') v++;
    const char c = v < text.size() ? text[v] : ' ';
    n += c == '.' || c == '-' || c == '"' || c == '[' || (c >= '0' && c <= '9');
  }
  EXPECT_EQ(n, 89);
}

}  // namespace
