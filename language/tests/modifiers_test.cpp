// Effect modifiers: every word's flag, the alpha mode rules, integer
// arguments and their ranges, and the warnings that let the list go on.
#include "language/modifiers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "language/tests/reader_testutil.h"
#include "runtime/testing/testing.h"

namespace {

using readertest::GenotypePtr;
using vztest::ErrorCapture;

class ModifiersTest : public ::testing::Test {
 protected:
  // Reads the modifier list at the start of text into a fresh genotype.
  int read(const std::string &text) {
    source_ = text;
    readertest::read_from(source_);
    g.reset(new_genotype());
    g->name = "Glow";
    return maybe_read_genotype_modifiers(g.get());
  }
  // The next token after the list.
  std::string next() {
    char token[READER_TOKEN_SIZE];
    if (read_token(token, sizeof token) == -1) return "<eof>";
    return token;
  }

  std::string source_;
  GenotypePtr g;
  ErrorCapture errors;
};

TEST_F(ModifiersTest, WithoutAListNothingIsSetAndTheTokenStays) {
  EXPECT_EQ(read("dest = x"), 0);
  EXPECT_EQ(g->rgba_mode, RGBA_DEFAULT);
  EXPECT_EQ(g->flags, 0);
  EXPECT_EQ(g->effect_flags, 0);
  EXPECT_EQ(g->more_flags, 0);
  EXPECT_EQ(next(), "dest");
  EXPECT_EQ(errors.count(), 0u);
}

TEST_F(ModifiersTest, EachWordSetsItsFlags) {
  const struct {
    const char *word;
    int flags, effect_flags, more_flags;
  } cases[] = {
      {"share_all", 0x20, 0, 0},
      {"wont_make_colors_illegal", 0x40, 0, 0},
      {"renders_everywhere", 0x80, 0, 0},
      {"effect_select_with_radio", 0, 0x02, 0},
      {"effect_select_with_yes_no", 0, 0x06, 0},
      {"mask_color", 0, 0x08, 0},
      {"mask_rgba", 0, 0x18, 0},
      {"generates_color", 0, 0x20, 0},
      {"generates_alpha", 0, 0x40, 0},
      {"source_alpha_affects_rgb", 0, 0x80, 0},
      {"needs_bg_pixel", 0, 0, 0x01},
      {"combines_2_inputs", 0, 0, 0x02},
      {"combines_2_constant_inputs", 0, 0, 0x06},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(read(std::string("(") + c.word + ") dest"), 0) << c.word;
    EXPECT_EQ(g->flags, c.flags) << c.word;
    EXPECT_EQ(g->effect_flags, c.effect_flags) << c.word;
    EXPECT_EQ(g->more_flags, c.more_flags) << c.word;
    EXPECT_EQ(g->rgba_mode, RGBA_DEFAULT) << c.word;
    EXPECT_EQ(next(), "dest");
  }
  EXPECT_EQ(errors.count(), 0u);
}

TEST_F(ModifiersTest, TheLastAlphaWordWins) {
  EXPECT_EQ(read("(set_alpha_to_one rgba_ok)"), 0);
  EXPECT_EQ(g->rgba_mode, RGBA_OK);
  EXPECT_EQ(read("(rgba_ok set_alpha_to_one)"), 0);
  EXPECT_EQ(g->rgba_mode, SET_ALPHA_TO_ONE);
}

TEST_F(ModifiersTest, LumaAlphaWantsRgbaOk) {
  EXPECT_EQ(read("(rgba_ok luma_alpha_ok)"), 0);
  EXPECT_EQ(g->effect_flags, EFFECT_LUMA_ALPHA_OK);
  EXPECT_EQ(errors.count(), 0u);
  EXPECT_EQ(read("(luma_alpha_ok)"), 0);
  EXPECT_EQ(errors.records(),
            (std::vector<vztest::ErrorRecord>{
                {8, "\n*** Warning: Glow has luma_alpha but not rgba_ok. \n"}}));
}

TEST_F(ModifiersTest, IntegerArguments) {
  EXPECT_EQ(read("(rgba_ok_for_input 1 rgba_ok_for_input 3 copy_alpha_z 2 mask_input 1)"), 0);
  EXPECT_EQ(g->rgba_ok_for_input, 0x0A);
  EXPECT_EQ(g->copy_alpha_z_input, 2);
  EXPECT_EQ(read("(background_input 3 rgba_ok_for_input 7 rgba_ok_for_input 0)"), 0);
  EXPECT_EQ(g->copy_alpha_z_input, 3);
  EXPECT_EQ(g->rgba_ok_for_input, 0x81);
  EXPECT_EQ(errors.count(), 0u);
}

TEST_F(ModifiersTest, ArgumentsOutOfRangeRefuseTheDefinition) {
  const struct {
    const char *list;
    const char *message;
  } cases[] = {
      {"(rgba_ok_for_input 8 share_all)", "For Glow rgba_ok_for_input 8 is out of range (0 to 7)."},
      {"(rgba_ok_for_input -1)", "For Glow rgba_ok_for_input -1 is out of range (0 to 7)."},
      {"(copy_alpha_z 4 (nested) share_all)", "For Glow copy_alpha_z 4 is out of range (0 to 3)."},
      {"(background_input -2)", "For Glow background_input -2 is out of range (0 to 3)."},
  };
  for (const auto &c : cases) {
    errors.clear();
    EXPECT_EQ(read(std::string(c.list) + " dest"), -1) << c.list;
    EXPECT_EQ(errors.texts(), std::vector<std::string>{c.message});
    // The rest of the list is skipped; nothing after the bad number is set.
    EXPECT_EQ(g->flags, 0) << c.list;
    EXPECT_EQ(g->rgba_ok_for_input, 0) << c.list;
    EXPECT_EQ(g->copy_alpha_z_input, 0) << c.list;
    EXPECT_EQ(next(), "dest") << c.list;
  }
}

TEST_F(ModifiersTest, NonNumbersFail) {
  const struct {
    const char *list;
    const char *message;
  } cases[] = {
      {"(rgba_ok_for_input one)", "For Glow non-number following rgba_ok_for_input: 'one'."},
      {"(copy_alpha_z one)", "For Glow non-number following copy_alpha_z: 'one'."},
      {"(background_input one)", "For Glow non-number following background_input: 'one'."},
      {"(mask_input one)", "For Glow non-number following mask_input: 'one'."},
  };
  for (const auto &c : cases) {
    errors.clear();
    EXPECT_EQ(read(c.list), -1) << c.list;
    EXPECT_EQ(errors.texts(), std::vector<std::string>{c.message});
    EXPECT_EQ(next(), ")");
  }
}

TEST_F(ModifiersTest, EffectPopupName) {
  EXPECT_EQ(read("(effect_popup_name Looks effect_popup_name Styles)"), 0);
  EXPECT_STREQ(g->effect_popup_name, "Styles");
  EXPECT_EQ(read("(effect_popup_name"), -1);
  EXPECT_EQ(errors.texts(), std::vector<std::string>{"EOF while reading effect_popup_name"});
  EXPECT_EQ(g->effect_popup_name, nullptr);
}

TEST_F(ModifiersTest, UnknownWordsAndZModesWarn) {
  EXPECT_EQ(read("(z process z min sparkle z max rgba_ok)"), 0);
  EXPECT_EQ(g->rgba_mode, RGBA_OK);
  EXPECT_EQ(errors.texts(), (std::vector<std::string>{
                                "\n*** Warning: Glow unknown genotype modifier: sparkle \n",
                                "\n*** Warning: Glow unknown z mode: max \n"}));
}

TEST_F(ModifiersTest, TheEndOfTheText) {
  EXPECT_EQ(read(""), -1);
  EXPECT_EQ(read("(rgba_ok"), -1);
  EXPECT_EQ(read("(copy_alpha_z"), -1);
  EXPECT_EQ(errors.count(), 0u);
  // After z or mask_input the end closes the list, and its check runs.
  EXPECT_EQ(read("(luma_alpha_ok z"), 0);
  EXPECT_EQ(errors.texts(), std::vector<std::string>{"\n*** Warning: Glow has luma_alpha but not rgba_ok. \n"});
  EXPECT_EQ(read("(mask_input"), 0);
}

}  // namespace
