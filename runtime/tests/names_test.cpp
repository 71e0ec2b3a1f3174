/*
 * Pins down the text that the name helpers produce, edge cases included. Converters taking a
 * source string and an output buffer go through one table, each called by run() with a fresh
 * buffer. Null input, output length and documentation names, which need other arguments or
 * buffers, are tested apart. The identifier tests at the end work on a record of taken names that
 * lasts as long as the process, so their calls depend on order: the same input gives a different
 * result once its first choice is taken.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/names.h"
#include "runtime/testing/testing.h"

namespace {

typedef char *(*name_fun)(const char *, char *);

struct NameCase {
  // Printed when a row fails, since a function pointer shows no readable name.
  const char *fun_name;
  name_fun fun;
  const char *in;
  const char *out;
};

// The buffer is filled with 0x7f instead of zeros, so that a converter which forgets its
// terminator is not helped by a zero already there. Its size leaves room for growth: the three
// characters of "x%y" get 14 bytes. The converter must return the very buffer it was given.
std::string run(name_fun f, const char *in) {
  std::vector<char> buf(2 * strlen(in) + 8, '\x7f');
  char *r = f(in, buf.data());
  EXPECT_EQ(r, buf.data());
  return buf.data();
}

// Rows for one converter often differ in a single detail. For name_to_title_with_spaces a run of
// capitals stays whole, so "ABC" is unchanged while "NTSCSafe" breaks before its last capital. For
// name_to_param_title "shift" gains an underscore but "Shift" becomes plain "shift". The literal
// "a b\x01" "c" is in two pieces because a c straight after \x01 would be read as another hex
// digit.
const NameCase name_cases[] = {
    {"replace_underscores_with_spaces", replace_underscores_with_spaces, "a_b__c_", "a b  c "},
    {"capitalize", capitalize, "blur_amount", "BlurAmount"},
    {"capitalize", capitalize, "__blur__amount_", "BlurAmount"},
    {"capitalize", capitalize, "x", "X"},
    {"name_to_id", name_to_id, "my effect-2_x", "myeffect2x"},
    {"name_to_title", name_to_title, "glow_amount\t!", "glow amount!"},
    {"name_to_plugin_title", name_to_plugin_title, "Q_Glow_Two", "Q Glow_Two"},
    {"name_to_plugin_title", name_to_plugin_title, "_Q_x\n", "_Q_x"},
    {"name_to_input_title", name_to_input_title, "MASK", "Q_Mask"},
    {"name_to_input_title", name_to_input_title, "mAsK", "Q_Mask"},
    {"name_to_input_title", name_to_input_title, "matte_in", "mattein"},
    {"name_to_input_title", name_to_input_title, "Front Plate\x01", "FrontPlate"},
    {"name_to_title_with_spaces", name_to_title_with_spaces, "Q_glowAmount", "Q. glow Amount"},
    {"name_to_title_with_spaces", name_to_title_with_spaces, "NTSCSafe", "NTSC Safe"},
    {"name_to_title_with_spaces", name_to_title_with_spaces, "ToNTSC", "To NTSC"},
    {"name_to_title_with_spaces", name_to_title_with_spaces, "Q_", "Q. "},
    {"name_to_title_with_spaces", name_to_title_with_spaces, "soft_glowRays", "soft glow Rays"},
    {"name_to_title_with_spaces", name_to_title_with_spaces, "Q_Glow", "Q. Glow"},
    {"name_to_title_with_spaces", name_to_title_with_spaces, "ABC", "ABC"},
    {"name_to_param_page_title", name_to_param_page_title, "Q_glowAmount", "glow Amount"},
    {"name_to_param_page_title", name_to_param_page_title, "glowAmount", "glow Amount"},
    {"name_to_param_title", name_to_param_title, "blur_amount", "blurAmount"},
    {"name_to_param_title", name_to_param_title, "Glow_Width", "glowWidth"},
    {"name_to_param_title", name_to_param_title, "x-offset", "x-Offset"},
    {"name_to_param_title", name_to_param_title, "3d_rotate", "3dRotate"},
    {"name_to_param_title", name_to_param_title, "shift", "shift_"},
    {"name_to_param_title", name_to_param_title, "Shift", "shift"},
    {"name_to_param_title", name_to_param_title, "", ""},
    {"name_to_param_title", name_to_param_title, "a b\x01" "c", "aBC"},
    {"name_to_param_title_double_percents", name_to_param_title_double_percents, "glow_amount",
     "Glow Amount"},
    {"name_to_param_title_double_percents", name_to_param_title_double_percents, "mix_50%",
     "Mix 50%%"},
    {"name_to_param_title_double_percents", name_to_param_title_double_percents, "a-b__",
     "A-B"},
    {"name_to_param_title_double_percents", name_to_param_title_double_percents, "x%y", "X%%y"},
    {"make_legal_c_identifier", make_legal_c_identifier, "my effect-2", "myeffect2"},
    {"make_legal_c_identifier", make_legal_c_identifier, "2nd_try!", "2nd_try"},
};

TEST(Names, ConversionsTable) {
  for (const NameCase &c : name_cases)
    EXPECT_EQ(run(c.fun, c.in), c.out) << c.fun_name << "(\"" << c.in << "\")";
}

TEST(Names, NullNamesGiveEmptyText) {
  // The buffer holds text before each call, so a converter that hands it back untouched fails.
  char out[8] = "xxxxxxx";
  EXPECT_STREQ(name_to_title_with_spaces(nullptr, out), "");
  strcpy(out, "xxxxxxx");
  EXPECT_STREQ(name_to_param_page_title(nullptr, out), "");
  strcpy(out, "xxxxxxx");
  EXPECT_STREQ(name_to_param_title(nullptr, out), "");
}

TEST(Names, TitleWithSpacesStaysWithinItsBound) {
  // Every character after a lower-case one breaks: the worst case doubles.
  const char *name = "aBaBaBaB";
  // The bound is two bytes per character and a terminator; the 16 spare bytes let a somewhat
  // longer result be reported by the checks below.
  std::vector<char> buf(2 * strlen(name) + 1 + 16, '\x7f');
  name_to_title_with_spaces(name, buf.data());
  EXPECT_STREQ(buf.data(), "a Ba Ba Ba B");
  // Eight characters and four added spaces make 12, against a limit of 16.
  EXPECT_LE(strlen(buf.data()), 2 * strlen(name));
}

struct DocCase {
  const char *effect;
  const char *plugin;
  // With 0 the effect name plays no part: "Soft_Glow" and "Q_Glow" give "Glow". With 1 it is
  // joined on, as in "ScanLinesMono", but "Color" adds nothing and "Soft_Glow" does not repeat the
  // "Glow" it already contains.
  int with_effect;
  const char *out;
  // Differs from out only for "Q_Film_Damage", where the title has a space in place of the
  // underscore that the file name drops.
  const char *title;
};

TEST(Names, DocfileNames) {
  const DocCase cases[] = {
      {"Mono", "Q_ScanLines", 1, "ScanLinesMono", "ScanLinesMono"},
      {"Color", "Q_ScanLines", 1, "ScanLines", "ScanLines"},
      {"Soft_Glow", "Q_Glow", 1, "SoftGlow", "SoftGlow"},
      {"Soft_Glow", "Q_Glow", 0, "Glow", "Glow"},
      {"Soft Glow", "Q_Film_Damage", 0, "FilmDamage", "Film Damage"},
      {"Hex_4", "Q_FlysEye", 1, "FlysEyeHex_4", "FlysEyeHex_4"},
      {"Depth Fog", "Q_ZFog", 1, "ZFogDepth Fog", "ZFogDepth Fog"},
  };
  for (const DocCase &c : cases) {
    char out[DOCFILE_NAME_MAX + 1], title[DOCFILE_NAME_MAX + 1];
    EXPECT_EQ(get_docfile_name(c.effect, c.plugin, c.with_effect, out, title), out);
    EXPECT_STREQ(out, c.out) << c.effect << " / " << c.plugin << " / " << c.with_effect;
    EXPECT_STREQ(title, c.title) << c.effect << " / " << c.plugin << " / " << c.with_effect;
    // The title is optional: a null pointer must leave the file name the same.
    EXPECT_STREQ(get_docfile_name(c.effect, c.plugin, c.with_effect, out, nullptr), c.out);
  }
}

TEST(Names, DocfileNameIsCutAtItsWorkingSize) {
  std::string effect(300, 'e');
  char out[DOCFILE_NAME_MAX + 1], title[DOCFILE_NAME_MAX + 1];
  get_docfile_name(effect.c_str(), "Q_FlysEye", 1, out, title);
  EXPECT_EQ(strlen(out), (size_t)DOCFILE_NAME_MAX);
  // The plugin part takes 7 characters, so the effect name fills what is left of the limit.
  EXPECT_EQ(std::string(out), "FlysEye" + std::string(DOCFILE_NAME_MAX - 7, 'e'));
  EXPECT_STREQ(title, out);
  // The cut also applies to a plugin name alone, and counts characters after "Q_" is removed.
  std::string node = "Q_" + std::string(300, 'n');
  get_docfile_name("x", node.c_str(), 0, out, title);
  EXPECT_EQ(std::string(out), std::string(DOCFILE_NAME_MAX, 'n'));
}

TEST(Names, UniqueSubstringCountsUpOnClashes) {
  char out[7];
  // An identifier is "v" and five characters of the name without "Q_", padded with underscores, so
  // "Glow" gives "vGlow_". On a clash the last character gives way to a digit, counting up from 0.
  EXPECT_STREQ(unique_substring("Q_Glow", out), "vGlow_");
  EXPECT_STREQ(unique_substring("Q_Glow", out), "vGlow0");
  EXPECT_STREQ(unique_substring("Q_Glow", out), "vGlow1");
  EXPECT_STREQ(unique_substring("ab", out), "vab___");
}

// The identifiers handed out stay taken for the whole process, so each test
// uses names of its own.
TEST(Names, UniqueSubstringUsesFirstFiveCharacters) {
  char out[7];
  // Both names shorten to "Spark", so the second loses its "k" to the digit 0.
  EXPECT_STREQ(unique_substring("Q_SparkRays", out), "vSpark");
  EXPECT_STREQ(unique_substring("Q_SparkRing", out), "vSpar0");
}

TEST(Names, UniqueSubstringReportsWhenAllVariantsAreTaken) {
  vztest::ScratchConfigDir dir;
  vztest::ErrorCapture errors;
  char out[7];
  EXPECT_STREQ(unique_substring("Q_Flare", out), "vFlare");
  // The plain form and ten digits make eleven identifiers for one stem; the next request has
  // nowhere to go and gives empty text with one error.
  for (char d = '0'; d <= '9'; d++) {
    std::string expect = std::string("vFlar") + d;
    EXPECT_STREQ(unique_substring("Q_Flare", out), expect.c_str());
  }
  EXPECT_EQ(errors.count(), 0u);
  strcpy(out, "junk!");
  EXPECT_STREQ(unique_substring("Q_Flare", out), "");
  ASSERT_EQ(errors.count(), 1u);
  EXPECT_TRUE(errors.has(9, "vFlar9: Too many similar named effects!"));
}

// A name added by hand is taken for unique_substring as well: "Abcde" would become "vAbcde", so it
// moves on to "vAbcd0".
TEST(Names, AddUniqueNameReportsWhetherItAdded) {
  EXPECT_EQ(add_unique_name("vAbcde"), 1);
  EXPECT_EQ(add_unique_name("vAbcde"), 0);
  char out[7];
  EXPECT_STREQ(unique_substring("Abcde", out), "vAbcd0");
}

}  // namespace
