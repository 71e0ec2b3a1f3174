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
#include "runtime/testing/testing.h"

namespace {

struct genotype_deleter {
  void operator()(genotype *g) const { free_genotype(g); }
};

// Each node type with the number of its leading texts that are written.
struct written_type {
  const char *name;
  int written;
};
const written_type kStyliseTypes[] = {{"Q_DogVision", 1}, {"Q_Vignette", 1},    {"Q_FilmDamage", 1},
                                      {"Q_Cartoon", 2},   {"Q_BleachBypass", 1}, {"Q_Mosaic", 2},
                                      {"Q_HalfTone", 4},  {"Q_ScanLines", 2},    {"Q_JpegDamage", 1}};

// The element counts the host can give input k of a text: luminance (1)
// and rgb (3) always, luminance with alpha (2) with luma_alpha_ok, and
// rgba (4) with rgba_ok or rgba_ok_for_input k.
std::vector<int> allowed_elnums(const std::string &text, int k) {
  auto has = [&](const std::string &word) {
    for (const char *sep : {" ", ")"})
      for (const char *open : {"(", " "})
        if (text.find(std::string(open) + word + sep) != std::string::npos) return true;
    return false;
  };
  std::vector<int> e = {1, 3};
  if (has("luma_alpha_ok")) e.push_back(2);
  if (has("rgba_ok") || has("rgba_ok_for_input " + std::to_string(k))) e.push_back(4);
  return e;
}

int n_inputs(const std::string &text) {
  const size_t open = text.find('(', 1);
  const size_t close = text.find(')', open);
  std::istringstream in(text.substr(open + 1, close - open - 1));
  std::string w;
  int n = 0;
  while (in >> w) n++;
  return n;
}

TEST(StyliseTexts, EveryTextBindsAtEveryElementCountItsInputsCanHave) {
  vztest::use_full_catalogue();
  for (const written_type &w : kStyliseTypes) {
    const char *name = w.name;
    const RegistryNodeType *t = registry_find_node_type(name);
    ASSERT_NE(t, nullptr) << name;
    const char *const *texts = registry_texts(t);
    ASSERT_NE(texts, nullptr) << name;
    ASSERT_LE(w.written, t->n_definitions) << name;
    for (int i = 0; i < w.written; i++) {
      ASSERT_NE(texts[i], nullptr) << name << " text " << i + 1;
      const std::string text = texts[i];
      const int n = n_inputs(text);
      std::vector<std::vector<int>> sets;
      for (int k = 0; k < n; k++) sets.push_back(allowed_elnums(text, k));
      std::vector<size_t> pick(n, 0);
      for (;;) {
        std::string counts;
        for (int k = 0; k < n; k++) {
          set_source_image_elnum(k + 1, sets[k][pick[k]]);
          counts += std::to_string(sets[k][pick[k]]);
        }
        std::vector<std::string> serious;
        std::unique_ptr<genotype, genotype_deleter> g;
        {
          vztest::ErrorCapture capture;
          g.reset(make_genotype_from_string(texts[i]));
          for (const vztest::ErrorRecord &r : capture.records())
            if (r.level >= 7) serious.push_back(std::to_string(r.level) + ": " + r.text);
        }
        EXPECT_NE(g, nullptr) << name << " text " << i + 1 << " elnums " << counts;
        EXPECT_EQ(serious, std::vector<std::string>{}) << name << " text " << i + 1 << " elnums " << counts;
        int k = 0;
        while (k < n && ++pick[k] == sets[k].size()) pick[k++] = 0;
        if (k == n) break;
      }
    }
  }
  for (int k = 1; k <= 4; k++) set_source_image_elnum(k, 3);
  set_default_image_elnum(3);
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
