// The built catalogue: its listing against the golden file written from the
// catalogue's definition, the table's shape, and the bindings that matter
// most to the compiler.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "nodefuns/dump.h"
#include "nodefuns/kernel_decls.h"
#include "nodefuns/nodefuns.h"
#include "runtime/testing/source_path.h"
#include "runtime/testing/testing.h"

namespace {

std::string golden_path() { return vztest::source_path("nodefuns/tests/catalogue.golden"); }

// Splits at newlines, which getline removes. Blank lines are kept, but a newline at the very end
// adds no empty entry, so two texts that differ only in a final newline give equal vectors.
std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Scans the table from the front and returns a pointer into it, or null when no entry has the
// name. Tests that dereference the result directly rely on the name being in the table.
const fun_info *find_fun(const char *name) {
  for (int i = 0; i < n_fun_infos; i++)
    if (std::string(fun_infos[i].name) == name) return &fun_infos[i];
  return nullptr;
}

// The combination that a node with these argument element counts binds:
// the first whose counts all match, as the compiler chooses it; -1 for none.
int combination_for(const fun_info *fi, const std::vector<int> &counts) {
  // Without arguments there are no counts to compare, so combination 0 is taken whenever the entry
  // has one. The get_time and static3 cases with an empty list end here.
  if (fi->arg_number == 0) return fi->arg_type_combo_number > 0 ? 0 : -1;
  for (int i = 0; i < fi->arg_type_combo_number; i++) {
    bool match = true;
    // Indexes counts once per argument of the entry, so the vector must hold at least arg_number
    // values. The caller asserts equal sizes before it calls.
    for (int k = 0; k < fi->arg_number; k++)
      if (get_arg_type_combo_arg_elnum(fi, i, k) != counts[k]) match = false;
    if (match) return i;
  }
  return -1;
}

// The members are constructed before SetUp runs, so the scratch configuration and the error
// capture are already in place while the table is built. Each test gets a new fixture and
// therefore a rebuild of the table.
class CatalogueTest : public testing::Test {
 protected:
  void SetUp() override { def_all_node_funs(); }
  vztest::ScratchConfigDir config_;
  vztest::ErrorCapture errors_;
};

TEST_F(CatalogueTest, ListingMatchesTheGoldenFile) {
  std::ifstream in(golden_path());
  ASSERT_TRUE(in) << "cannot open " << golden_path();
  std::stringstream golden;
  golden << in.rdbuf();
  const std::vector<std::string> want = lines_of(golden.str());
  const std::vector<std::string> got = lines_of(dump_fun_infos());
  // Stops at the first mismatch, because one inserted or removed line shifts all the lines after
  // it and would report each of them.
  for (size_t i = 0; i < want.size() && i < got.size(); i++)
    ASSERT_EQ(got[i], want[i]) << "first difference at line " << i + 1;
  // The loop ends with the shorter listing, so this catches the case where one listing is merely
  // the beginning of the other.
  EXPECT_EQ(got.size(), want.size());
  // The capture has been active since before SetUp, so this covers errors from building the table
  // as well as from listing it.
  EXPECT_EQ(errors_.count(), 0u);
}

TEST_F(CatalogueTest, DefinesAllEntriesInGroupOrder) {
  EXPECT_EQ(n_fun_infos, 185);
  // Pins positions in the table by index. Adding or removing an entry moves everything behind it:
  // a new function after "abs" but before "+" would shift "+" from 10 to 11, and the total above
  // would change too.
  const struct {
    int index;
    const char *name;
  } firsts[] = {{0, "abs"},        {10, "+"},          {33, "clamp"},       {51, "monochrome"},
                {85, "transpose"}, {103, "warp_noise"}, {117, "blur"},       {124, "glow"},
                {127, "grad"},     {133, "warp"},       {148, "lens_flare"}, {184, "grain"}};
  for (const auto &f : firsts) EXPECT_STREQ(fun_infos[f.index].name, f.name) << f.index;
  // Building twice gives the same table.
  const std::string once = dump_fun_infos();
  // SetUp has already built the table once, so this is the second build. It must start over rather
  // than append, or the listing would grow.
  def_all_node_funs();
  EXPECT_EQ(dump_fun_infos(), once);
}

TEST_F(CatalogueTest, EntriesAreWellFormed) {
  std::set<std::string> names;
  for (int i = 0; i < n_fun_infos; i++) {
    const fun_info *fi = &fun_infos[i];
    // insert reports false for a name already in the set. Names must be unique because find_fun
    // returns just the first match.
    EXPECT_TRUE(names.insert(fi->name).second) << "duplicate " << fi->name;
    EXPECT_GE(fi->arg_type_combo_number, 1) << fi->name;
    EXPECT_LE(fi->arg_type_combo_number, MAX_ARG_TYPE_COMBOS) << fi->name;
    EXPECT_EQ(fi->min_images, 0) << fi->name;
    // The flag and the pointer state the same fact twice and must agree in both directions.
    EXPECT_EQ(fi->has_need_rect_fun != 0, fi->need_rect_fun != nullptr) << fi->name;
    for (int k = 0; k < fi->arg_number; k++) EXPECT_NE(fi->arg_names[k], nullptr) << fi->name;
    std::set<uint32_t> argument_counts;
    for (int c = 0; c < fi->arg_type_combo_number; c++) {
      const uint32_t word = fi->arg_type_combos[c];
      // A combination word keeps the result count in its low two bits and then two bits for each
      // argument. With two arguments that is 6 bits, so word >> 6 must be 0. The shift stays below
      // the 32 bits of the word only up to 14 arguments.
      EXPECT_EQ(word >> (2 * fi->arg_number + 2), 0u) << fi->name << " combination " << c;
      // No two combinations share their argument counts.
      EXPECT_TRUE(argument_counts.insert(word >> 2).second) << fi->name << " combination " << c;
      // A null name means that the bound kernel is unknown to the name lookup.
      // EveryDeclaredKernelIsBound builds strings from these names and needs them to exist.
      EXPECT_NE(node_fun_name(fi->combo_funs[c]), nullptr) << fi->name << " combination " << c;
    }
  }
}

// The entry fills the limit exactly, so one more combination for it needs a larger
// MAX_ARG_TYPE_COMBOS, and raising the limit alone makes this test fail.
TEST_F(CatalogueTest, IfGreaterCoerceUsesEveryCombinationSlot) {
  EXPECT_EQ(find_fun("if>_coerce")->arg_type_combo_number, MAX_ARG_TYPE_COMBOS);
}

TEST_F(CatalogueTest, EveryDeclaredKernelIsBound) {
  // A set suffices because several entries may bind the same kernel, as copy_2nd_arg_xx is bound
  // by both comp_rgba1 and if_has_alpha.
  std::set<std::string> bound;
  for (int i = 0; i < n_fun_infos; i++) {
    const fun_info *fi = &fun_infos[i];
    for (int c = 0; c < fi->arg_type_combo_number; c++)
      bound.insert(node_fun_name(fi->combo_funs[c]));
    if (fi->need_rect_fun != nullptr) bound.insert(node_fun_name(fi->need_rect_fun));
  }
  std::vector<std::string> unbound;
// Expanded once for each name in the two declaration lists. The name is turned into a string, so
// it has to equal what node_fun_name returns. Missing names are collected in list order, which the
// expected vector follows.
#define VZ_CHECK_BOUND(name) \
  if (!bound.count(#name)) unbound.push_back(#name);
  VZ_NODE_KERNELS(VZ_CHECK_BOUND)
  VZ_NEED_RECT_RULES(VZ_CHECK_BOUND)
#undef VZ_CHECK_BOUND
  // The floating-point product and quotient are called directly for constants.
  EXPECT_EQ(unbound, (std::vector<std::string>{"mult_big_xx", "div_big_xx"}));
}

// Element counts of the arguments, and the kernel and result count they bind
// (an empty kernel: no combination matches).
struct BindingCase {
  const char *function;
  std::vector<int> counts;
  const char *kernel;
  // Not read when the kernel is empty.
  int result;
};

TEST_F(CatalogueTest, ArgumentCountsBindTheRightKernels) {
  // The order of the counts matters: "+" binds add_34 for {3, 4} but add_43 for {4, 3}. An empty
  // kernel means that the function exists and has no matching combination; an unknown function
  // fails the test instead.
  const BindingCase cases[] = {
      {"log_for_mipmap", {3}, "", 0},
      {"log_for_mipmap", {4}, "log_for_mipmap_4", 2},
      {"log_for_mipmap_rotate", {1, 1}, "log_for_mipmap_rotate_11", 2},
      {"+", {3, 1}, "add_xx", 3},
      {"+", {3, 4}, "add_34", 4},
      {"+", {4, 3}, "add_43", 4},
      {"add_rgb", {3, 4}, "add_rgb_xx", 4},
      {"add_rgb", {4, 3}, "add_rgb_xx", 4},
      {"subtract_rgb", {3, 4}, "sub_rgb_xx", 4},
      {"-", {4, 3}, "sub_43", 4},
      {"scale_rgb", {4, 3}, "mult_43", 4},
      {"screen", {4, 3}, "screen_34_or_43", 4},
      {"gamma", {2, 2}, "", 0},
      {"gamma", {4, 1}, "gamma_xx", 4},
      {"if>", {2, 2, 1, 1}, "", 0},
      {"if>_coerce", {1, 1, 2, 1}, "if_gt_xxxx", 2},
      {"if>_coerce", {2, 1, 2, 1}, "", 0},
      {"if+", {1, 3, 3}, "if_plus_xxx", 3},
      {"if_eq", {4, 4, 1, 1}, "if_eq_xxxx", 1},
      {"if_eq", {4, 4, 3, 3}, "if_eq_xxxx", 3},
      {"if_eq", {4, 4, 4, 4}, "", 0},
      {"comp_premult", {2, 2, 1}, "", 0},
      {"comp_rgba1", {4, 3}, "copy_2nd_arg_xx", 3},
      {"if_has_alpha", {2, 4, 3}, "copy_2nd_arg_xx", 4},
      {"if_has_alpha", {1, 4, 3}, "copy_3rd_arg_xxx", 3},
      {"posterize", {4, 1, 1, 1}, "", 0},
      {"stains", {3, 1, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, "stains_x", 3},
      {"stains", {3, 1, 1, 3, 1, 1, 1, 1, 1, 1, 1, 1}, "", 0},
      {"coerce_up", {2, 4}, "coerce_up_24", 4},
      {"coerce_up", {4, 3}, "copy_x", 4},
      {"coerce_to", {2, 1}, "copy_x", 1},
      {"coerce_to", {2, 3}, "", 0},
      {"coerce_to", {2, 4}, "", 0},
      {"coerce_up_to_v3", {4}, "copy_x", 4},
      {"coerce_to_v3", {4}, "v4_to_v3_4", 3},
      {"v3_to_v4_if4", {1, 1, 3}, "coerce_up_13", 3},
      {"v3_to_v4_if4_a", {1, 1, 1}, "copy_2nd_arg_xx", 1},
      {"cross", {2, 2}, "cross_22", 1},
      {"cross", {3, 3}, "cross_33", 3},
      {"dot", {1, 3}, "dot_13", 1},
      {"dot", {1, 2}, "", 0},
      {"get_alpha", {3}, "set_one_x", 1},
      {"monochrome", {4}, "monochrome_3", 1},
      {"sat_scale", {2, 1}, "copy_x", 2},
      {"hue_shift", {2, 1}, "", 0},
      {"hotspots", {4, 3}, "hotspots_33", 3},
      {"warp_noise", {2, 2, 1, 1}, "warp_noise_2x11", 1},
      {"warp_noise", {1, 1, 1, 1}, "", 0},
      {"tilt", {2, 2, 1, 2, 1, 2, 2, 2}, "tilt_22121222", 2},
      {"blur", {3, 2, 1, 4, 1}, "blur_xx1x1", 3},
      {"blur", {3, 1, 1, 3, 1}, "", 0},
      {"glow", {1, 1, 2, 1, 1, 1, 1}, "glow_1121111", 1},
      {"glow", {4, 3, 2, 3, 3, 1, 1}, "glow_xx2xx11", 3},
      {"grad", {2, 1, 1, 1}, "", 0},
      {"emboss", {1, 1, 1, 4, 3, 2, 1, 1, 1}, "emboss_111xx2111", 4},
      {"warp", {3, 1, 2, 1}, "", 0},
      {"warp_filter", {2, 2, 2, 2}, "", 0},
      {"chroma_warp", {1, 2, 2, 2, 1, 3, 3, 3, 1, 1}, "chroma_warp_x222133311", 3},
      {"kaleido", {2, 2}, "", 0},
      {"get_time", {}, "get_frame_time", 1},
      {"get_frame_half_dims", {}, "get_frame_half_dims", 2},
      {"static3", {}, "static3", 3},
      {"jpeg_damage", {4, 1, 3, 2, 2, 1, 1, 1, 1, 1, 2}, "", 0},
      {"glare", {4, 3, 1, 2, 3, 1, 1, 1, 1, 1}, "glare_xx1xx11111", 3},
      {"get_prev_dest", {1}, "get_prev_dest_x", 3},
      {"interlace", {3, 3, 1}, "interlace_xx1", 1},
  };
  for (const BindingCase &c : cases) {
    const fun_info *fi = find_fun(c.function);
    ASSERT_NE(fi, nullptr) << c.function;
    // Must come before combination_for, which reads one count for each argument of the entry.
    ASSERT_EQ(static_cast<int>(c.counts.size()), fi->arg_number) << c.function;
    const int i = combination_for(fi, c.counts);
    if (*c.kernel == 0) {
      EXPECT_EQ(i, -1) << c.function;
      // The index is expected to be -1 here, so the checks below must not use it to read
      // combo_funs.
      continue;
    }
    ASSERT_GE(i, 0) << c.function;
    EXPECT_STREQ(node_fun_name(fi->combo_funs[i]), c.kernel) << c.function;
    EXPECT_EQ(get_arg_type_combo_return_elnum(fi, i), c.result) << c.function;
  }
}

TEST_F(CatalogueTest, FlagsThatChangeCachingAndFolding) {
  for (const char *name : {"get_frame_number", "get_time", "get_percent_time", "get_curve_val",
                           "static", "static2", "static3", "film_effect", "grain",
                           "get_prev_dest"}) {
    const fun_info *fi = find_fun(name);
    // Both flags have to be set together for these functions; force_no_cache further down shows
    // that never_cache_p can also stand alone.
    EXPECT_TRUE(fi->time_vary_p && fi->never_cache_p) << name;
  }
  for (const char *name : {"get_total_frames", "get_frames_per_second", "get_aspect_ratio",
                           "get_frame_width", "get_max_fnoise_freq", "copy"}) {
    const fun_info *fi = find_fun(name);
    EXPECT_FALSE(fi->time_vary_p || fi->never_cache_p) << name;
  }
  EXPECT_TRUE(find_fun("force_no_cache")->never_cache_p);
  EXPECT_FALSE(find_fun("force_no_cache")->time_vary_p);
  EXPECT_TRUE(find_fun("static")->never_constant_p);
  EXPECT_TRUE(find_fun("edge_dist")->never_constant_p);
  EXPECT_TRUE(find_fun("get_bg_pixel")->ignore_last_arg_value);
  EXPECT_TRUE(find_fun("coerce_to")->ignore_last_arg_value);
  const fun_info *tw = find_fun("time_warp");
  // time_warp needs all three flags, while get_frame below also needs other frames but must not
  // have use_timewarp_p.
  EXPECT_TRUE(tw->need_other_frames_p && tw->use_timewarp_p && tw->need_long_image);
  EXPECT_TRUE(find_fun("get_frame")->need_other_frames_p);
  EXPECT_FALSE(find_fun("get_frame")->use_timewarp_p);
  EXPECT_TRUE(find_fun("get_prev_dest")->get_prev_dest_p);
  EXPECT_TRUE(find_fun("warp")->need_mipmap && find_fun("warp")->need_mipmap_toplevel);
  EXPECT_FALSE(find_fun("blur_warp")->need_mipmap);
  EXPECT_FALSE(find_fun("drops")->need_mipmap);
}

TEST_F(CatalogueTest, ImageInformationOfImageFunctions) {
  const fun_info *noise = find_fun("noise");
  EXPECT_EQ(noise->image_fun_p, 1);
  // An image function can lack an image argument, and -1 marks that; the listing prints it as
  // "none".
  EXPECT_EQ(noise->image_arg_index, -1);
  const fun_info *z_blur = find_fun("z_blur");
  // Only the total for three elements is fixed, not how it divides into the part per element and
  // the extra part.
  EXPECT_EQ(z_blur->images_per_elnum * 3 + z_blur->extra_images, 10);  // 3-element image
  EXPECT_EQ(find_fun("interlace")->image_fun_p, 0);
  EXPECT_EQ(find_fun("+")->image_fun_p, 0);
  EXPECT_EQ(find_fun("gamma")->image_fun_p, 1);
  EXPECT_EQ(find_fun("band_pass")->category, 0x10);
  EXPECT_EQ(find_fun("emboss")->category, 0x20);
  EXPECT_EQ(find_fun("voronoi")->category, 0x1000);
}

TEST_F(CatalogueTest, ListingNamesUnknownAndMissingPointers) {
  // Zero initialization does part of the work: the argument name stays null and is listed as "?",
  // and the second combination keeps a null kernel, listed as "(none)".
  fun_info fi{};
  snprintf(fi.name, sizeof fi.name, "odd");
  fi.arg_number = 1;
  fi.arg_type_combo_number = 2;
  // Only combination 0 is given counts, and it is listed as 3>1. Combination 1 stays zero and is
  // listed as 1>1, so a zero field stands for one element.
  set_arg_type_combo_arg_elnum(&fi, 0, 0, 3);
  set_arg_type_combo_return_elnum(&fi, 0, 1);
  // A lambda without captures converts to a plain function pointer. It is not null but has no
  // known name, so it is listed as "?" rather than "(none)".
  fi.combo_funs[0] = [](node *) {};
  fi.image_fun_p = 1;
  fi.image_arg_index = -1;
  fi.extra_images = 3;
  EXPECT_EQ(dump_fun_info(&fi, 7),
            "7 odd\n"
            "  args: ?\n"
            "  category: 0x0\n"
            "  flags: -\n"
            "  image: none / 0 / 3\n"
            "  callbacks: -\n"
            "  3>1 ?\n"
            "  1>1 (none)\n");
}

}  // namespace
