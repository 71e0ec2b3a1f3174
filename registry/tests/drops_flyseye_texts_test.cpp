// The texts of the drop-warp and fly's-eye node types compile without a
// message at level 7 or above when their images have 1, 2, 3 or 4 elements,
// both node types are complete, and their parameters are declared as listed.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "language/elnum_ctx.h"
#include "language/language.h"
#include "language/loading.h"
#include "language/param.h"
#include "nodefuns/testing/full_catalogue.h"
#include "registry/effect_texts.h"
#include "registry/tests/text_binding_testutil.h"
#include "runtime/testing/testing.h"

namespace {

// Lets std::unique_ptr release a genotype through free_genotype. The default deleter would apply
// plain delete to it instead.
struct genotype_deleter {
  void operator()(genotype *g) const { free_genotype(g); }
};

// Each node type with the number of its leading texts that are written.
struct written_type {
  const char *name;
  int written;
};
// The second number is handed to expect_texts_bind as the count of leading texts to try. The two
// counts add up to 5, the same total that ParametersAreAsDeclared expects, so a new text changes
// both places.
const written_type kTypes[] = {{"Q_WarpDrops", 2}, {"Q_FlysEye", 3}};

TEST(DropsFlysEyeTexts, EveryTextBindsAtEveryElementCountItsInputsCanHave) {
  for (const written_type &w : kTypes) vztest::expect_texts_bind(w.name, w.written);
}

}  // namespace

namespace {

TEST(DropsFlysEyeTexts, BothNodeTypesAreComplete) {
  // A name that the table does not hold gives a null node type, for which
  // registry_texts_complete_p returns 0, so a misspelt name fails here rather than crashing.
  for (const char *name : {"Q_WarpDrops", "Q_FlysEye"})
    EXPECT_EQ(registry_texts_complete_p(registry_find_node_type(name)), 1) << name;
}

}  // namespace

namespace {

// The fields that a parameter's default and options decide, as one line.
std::string param_fields(const Param *p) {
  // Two parameters are compared by comparing these strings, so a failure prints both lines in full
  // and shows which field differs.
  std::ostringstream s;
  // The casts to int make small integer fields print as numbers; a char-sized field would
  // otherwise print as a character.
  s << p->name << " type " << p->type << " channels " << (int)p->n_channels << "/" << (int)p->ui_channels;
  for (int k = 0; k < p->n_channels; k++) {
    s << " [" << p->defaults[k];
    // A channel without a default expression has a null pointer here, which must not be streamed
    // as a string.
    if (p->default_exprs[k]) s << " \"" << p->default_exprs[k] << "\"";
    s << "]";
  }
  // std::hex stays in force until std::dec, so the mode, popup, radio and flags values are all
  // hexadecimal. Only the PARAM_RADIO bit of group_flags is compared, and the sharing and
  // ownership bits are masked out of flags, so they cannot cause a mismatch.
  s << " min " << p->min << " max " << p->max << " slider " << p->slider_min << " " << p->slider_max
    << " step " << p->step << " normalize_scale " << p->normalize_scale << " mode 0x" << std::hex
    << (int)p->mode_flags << " popup 0x" << (int)p->popup_flags << " radio "
    << (int)(p->group_flags & PARAM_RADIO) << " flags 0x"
    << (int)(p->flags & ~PARAM_SHARED & ~PARAM_NAME_NOT_OWNED & ~PARAM_STATE_NAMES_NOT_OWNED &
             ~PARAM_WIDGETS_NOT_OWNED)
    << std::dec << " states " << (int)p->n_state_names << ":";
  // Prints all MAX_STATE_NAMES slots, not just the first n_state_names, with "|" for a null slot,
  // so a name left in a later slot also shows up.
  for (int k = 0; k < MAX_STATE_NAMES; k++) s << " " << (p->state_names[k] ? p->state_names[k] : "|");
  return s.str();
}

// The trailing blank separates this from the parameter appended after it; kTiles ends the same
// way.
const char *const kAspect = "pixel_aspect=\"GetDefaultAspect()\" (ignore min .1 max 10 slider_range .5 2.5) ";
const char *const kTiles =
    "tile_frequency=12 (min .1 slider_range 1 100 widget ellipse_freq_center_norm.width name tile_freq "
    "default_off) tile_rel_height=1 (min .01 slider_range .1 10 widget ellipse_freq_center_norm.rel_height) "
    "tile_shift=[\".5*width\" \".5*height\"] (normalize widget ellipse_freq_center_norm.center "
    "widget simple_cross.center name tile_shift default_off) ";

struct declared_effect {
  const char *node_type, *effect;
  std::string params;
};

// There is one entry per effect, not per text: each text that defines the effect is held to the
// same list. The order within a list matters, because parameters are compared by position.
std::vector<declared_effect> declared() {
  return {
      {"Q_WarpDrops", "Warp_Drops",
       std::string("frequency=10 (min .01 slider_range 1 50 widget ellipse_freq.width) "
                   "amplitude=1 (min * slider_range 0 5) "
                   "rel_height=1 (min .01 slider_min .1 widget ellipse_freq.rel_height "
                   "widget ellipse_no_handles_red_scale4.rel_height "
                   "widget ellipse_no_handles_green_scale4.rel_height) "
                   "rotate_rel_h=0 (min * slider_range -180 180 widget angle.angle widget ellipse_freq.angle "
                   "widget ellipse_no_handles_red_scale4.angle widget ellipse_no_handles_green_scale4.angle) "
                   "threshold_cntrs=.6 (max 1) max_centers=20 (int min 1 slider_max 100) "
                   "phase_start=0 (min *) phase_speed=0 (min *) "
                   "inner_radius=0 (min * normalize_scale 1 slider_range 0 360 "
                   "widget ellipse_no_handles_red_scale4.width) "
                   "inner_softness=\".05*width\" (normalize_scale 1 min 1 slider_max 360) "
                   "outer_radius=\".25*width\" (normalize_scale 1 slider_range 0 720 "
                   "widget ellipse_no_handles_green_scale4.width) "
                   "outer_softness=\".25*width\" (normalize_scale 1 min 2 slider_max 360) "
                   "z_dist=1 (min .001 slider_min .1) wrap=[2 2] (radio No Tile Reflect) filter=1 (boolean) ") +
           kAspect + "blur_mask=0 (ignore normalize_scale 4 slider_max 360) invert_mask=0 (ignore boolean)"},
      {"Q_FlysEye", "Hex",
       std::string(kTiles) +
           "tile_rotate=0 (min * slider_range -180 180) edge_softness=0 (max 1) inside_zdist=2 (slider_max 10) "
           "inside_rotate=0 (min * slider_range -180 180) overall_zdist=1 (min *) " +
           kAspect + "wrap=2 (radio No Tile Reflect) filter=1 (boolean)"},
      {"Q_FlysEye", "Rect",
       std::string(kTiles) +
           "inside_zdist=2 (slider_max 10) inside_rotate=0 (min * slider_range -180 180) "
           "overall_zdist=1 (min *) " +
           kAspect + "wrap=2 (radio No Tile Reflect) filter=1 (boolean)"},
      {"Q_FlysEye", "Circles",
       std::string(kTiles) +
           "circle_radius=1 (max 1) edge_softness=0 (max 1) inside_zdist=2 (slider_max 10) "
           "inside_rotate=0 (min * slider_range -180 180) overall_zdist=1 (min *) "
           "circle_overlap=0 (popup Ave Screen Max Min Mult) " +
           kAspect + "wrap=2 (radio No Tile Reflect) filter=1 (boolean)"},
  };
}

// Skipping the opening parenthesis makes def_effect the first word. In "(def_effect A(Source)x=1"
// the second word is "A(Source)x=1", which is cut at the parenthesis to give "A".
std::string effect_name(const char *text) {
  std::istringstream in(text + 1);
  std::string def, name;
  in >> def >> name;
  return name.substr(0, name.find('('));
}

TEST(DropsFlysEyeTexts, ParametersAreAsDeclared) {
  vztest::use_full_catalogue();
  int texts_checked = 0;
  for (const declared_effect &e : declared()) {
    SCOPED_TRACE(std::string(e.node_type) + " " + e.effect);
    // Wraps the bare declarations in a minimal effect, so the same reader that compiles the real
    // texts also interprets the expected defaults and options.
    const std::string reference_text = std::string("(def_effect Reference (Source) ") + e.params + " dest=Source)";
    std::unique_ptr<genotype, genotype_deleter> reference, g;
    {
      vztest::ErrorCapture quiet;  // the reference's parameters are unreferenced
      reference.reset(make_genotype_from_string(reference_text.c_str()));
    }
    ASSERT_NE(reference, nullptr) << reference_text;
    const char *const *texts = registry_texts(registry_find_node_type(e.node_type));
    ASSERT_NE(texts, nullptr);
    for (int k = 0; texts[k]; k++) {
      if (effect_name(texts[k]) != e.effect) continue;
      texts_checked++;
      g.reset(make_genotype_from_string(texts[k]));
      ASSERT_NE(g, nullptr);
      // This has to stop the test on a mismatch, since the loop below indexes both parameter
      // arrays with one counter.
      ASSERT_EQ(g->n_params, reference->n_params) << "text " << k + 1;
      for (int p = 0; p < g->n_params; p++)
        EXPECT_EQ(param_fields(g->params[p]), param_fields(reference->params[p]))
            << "text " << k + 1 << " parameter " << p + 1;
    }
  }
  // Without this total, an effect name that matches no text would skip its comparisons and still
  // pass.
  EXPECT_EQ(texts_checked, 5);
}

}  // namespace
