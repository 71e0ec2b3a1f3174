// The node-function table's definition interface: entry creation and its
// limits, combination words, argument-count checks and the flag setters.
#include "language/funinfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/abort.h"
#include "runtime/testing/testing.h"

namespace {

// Builds entries in the global table fun_infos and checks what is stored, what is reported and
// what aborts. def_node_fun opens an entry and points current_fun_info at it; the other def_ calls
// name no entry and write to the current one, so an entry must be opened before them. The table,
// its count and the current pointer outlive a single test, which is why the fixture clears them
// first. The callbacks have empty bodies or return 0, since the tests only compare their
// addresses.
void kernel_a(node *) {}
void kernel_b(node *) {}
void need_rect_a(node *) {}
void background_a(node *) {}
int32_t pass_arg_a(node *) { return 0; }

// Runs f and returns the code of the abort it throws; fails when it returns.
template <typename F>
int abort_code_of(F f) {
  // An abort arrives here as a thrown C++ exception, so a test can go on and inspect the table
  // after a refused call. Exceptions of other types are not caught and fail the test by
  // themselves.
  try {
    f();
  } catch (const VerorudaZuradOzudazuru &e) {
    return e.code;
  }
  ADD_FAILURE() << "no abort";
  // Reached only when f returned. The callers expect code 1, so 0 fails their comparison as well.
  return 0;
}

class FunInfoTest : public testing::Test {
 protected:
  // gtest builds a new fixture object for each test, so errors_ starts afresh by itself, but the
  // table is global and would keep the entries of the test before.
  void SetUp() override { clear_fun_info_array(); }
  vztest::ScratchConfigDir config_;
  vztest::ErrorCapture errors_;
};

TEST_F(FunInfoTest, DefNodeFunStartsTheNextEntry) {
  def_node_fun("first", 2, 0x4);
  def_node_fun("*+", 3, 0x1);
  EXPECT_EQ(n_fun_infos, 2);
  // The pointer follows the newest entry, so from here on the setters would change "*+" and no
  // longer "first".
  EXPECT_EQ(current_fun_info, &fun_infos[1]);
  EXPECT_STREQ(fun_infos[0].name, "first");
  EXPECT_EQ(fun_infos[0].arg_number, 2);
  EXPECT_EQ(fun_infos[0].category, 0x4);
  EXPECT_STREQ(fun_infos[1].name, "*+");
  EXPECT_EQ(fun_infos[1].arg_number, 3);
  EXPECT_EQ(errors_.count(), 0u);
}

TEST_F(FunInfoTest, The186thEntryIsAcceptedAndThe187thRejected) {
  for (int i = 0; i < MAX_FUN_NUMBER; i++) def_node_fun(("f" + std::to_string(i)).c_str(), 1, 1);
  EXPECT_EQ(n_fun_infos, 186);
  EXPECT_EQ(errors_.count(), 0u);
  // The table limit is tested before the argument count and the name.
  EXPECT_EQ(abort_code_of([] { def_node_fun("one_more_with_a_name_far_too_long_x", 20, 1); }), 1);
  EXPECT_EQ(n_fun_infos, 186);
  // The refused call breaks three limits at once: a full table, 20 arguments against 13, and a
  // 35-character name against 31. A single record shows that the first failed check ends the call.
  ASSERT_EQ(errors_.count(), 1u);
  EXPECT_TRUE(errors_.has(8, "ERROR: def_node_funs exceeded MAX_FUN_NUMBER, increase in defuns."));
}

TEST_F(FunInfoTest, ThirteenArgumentsAreAcceptedAndFourteenRejected) {
  def_node_fun("thirteen", 13, 1);
  // Both the count and the 34-character name are over their limits, and the one text below is
  // about the count, so arguments are checked before the name.
  EXPECT_EQ(abort_code_of([] { def_node_fun("fourteen_and_a_name_far_too_long_x", 14, 1); }), 1);
  EXPECT_EQ(n_fun_infos, 1);
  EXPECT_EQ(
      errors_.texts(),
      std::vector<std::string>{
          "def_node_fun fourteen_and_a_name_far_too_long_x, 14 args is > MAX_ARG_NUMBER 13."});
}

TEST_F(FunInfoTest, A31CharacterNameIsAcceptedAnd32Rejected) {
  const std::string ok(31, 'a');
  const std::string too_long(32, 'b');
  def_node_fun(ok.c_str(), 0, 0);
  EXPECT_EQ(std::string(fun_infos[0].name), ok);
  EXPECT_EQ(abort_code_of([&] { def_node_fun(too_long.c_str(), 0, 0); }), 1);
  EXPECT_EQ(n_fun_infos, 1);
  // A refused definition leaves the current entry alone. Setters called after a caught abort would
  // therefore still write to entry 0.
  EXPECT_EQ(current_fun_info, &fun_infos[0]);
  EXPECT_EQ(errors_.texts(),
            std::vector<std::string>{"def_node_fun " + too_long + ", name is > MAX_FUN_NAME_LEN."});
}

TEST_F(FunInfoTest, ArgumentCountMismatchIsReportedAndAborts) {
  def_node_fun("three", 3, 1);
  // Each def_ call with a fixed argument count compares that count with the arg_number given to
  // def_node_fun. The abort is caught each time, so one entry serves all five mismatches.
  EXPECT_EQ(abort_code_of([] { def_2arg_types(1, 1, 1, kernel_a); }), 1);
  EXPECT_EQ(abort_code_of([] { def_4arg_names("a", "b", "c", "d"); }), 1);
  EXPECT_EQ(abort_code_of([] { def_1arg_restrictions(16); }), 1);
  // The standard set reports under the same "def_1arg_" text as the restriction call before it,
  // which is why that line appears twice in the expected list.
  EXPECT_EQ(abort_code_of([] { def_standard_1arg_types(kernel_a); }), 1);
  EXPECT_EQ(abort_code_of([] { def_0arg_fun(1, kernel_a); }), 1);
  EXPECT_EQ(errors_.texts(), (std::vector<std::string>{
                                 "called def_2arg_ but three def_node_fun said 3 args.",
                                 "called def_4arg_ but three def_node_fun said 3 args.",
                                 "called def_1arg_ but three def_node_fun said 3 args.",
                                 "called def_1arg_ but three def_node_fun said 3 args.",
                                 "called def_0arg_ but three def_node_fun said 3 args.",
                             }));
  // The count is checked before anything is written, so a mismatch leaves no half-filled
  // combination and no argument name behind.
  EXPECT_EQ(fun_infos[0].arg_type_combo_number, 0);
  EXPECT_EQ(fun_infos[0].arg_names[0], nullptr);
}

TEST_F(FunInfoTest, OperationsWithoutAnEntryAreReportedAndAbort) {
  // SetUp has left current_fun_info null. Calls with an argument count stop in the shared count
  // check and are reported under its name, while a flag setter reports under its own.
  EXPECT_EQ(abort_code_of([] { def_1arg_types(1, 1, kernel_a); }), 1);
  EXPECT_EQ(abort_code_of([] { def_never_constant_p(); }), 1);
  EXPECT_EQ(errors_.texts(), (std::vector<std::string>{"check_fun_arg_number: no fun_info",
                                                       "def_never_constant_p: no fun_info"}));
}

TEST_F(FunInfoTest, ATwentyThirdCombinationIsReportedAndDropped) {
  def_node_fun("many", 1, 1);
  // The second entry is opened only to have a known, still empty neighbour behind entry 0, where a
  // write past its arrays could show up.
  def_node_fun("next", 1, 1);
  // Moves the setters back to the first entry. They follow this pointer and not n_fun_infos.
  current_fun_info = &fun_infos[0];
  // Fills all 22 slots. The 16 possible pairs are used up at i = 15, so i = 16 to 21 repeat
  // earlier ones: duplicates are accepted and take a slot each.
  for (int i = 0; i < MAX_ARG_TYPE_COMBOS; i++)
    def_1arg_types(1 + i % 4, 1 + (i / 4) % 4, kernel_a);
  EXPECT_EQ(errors_.count(), 0u);
  // Slot 21 holds the pair (2, 2), since 1 + 21 % 4 = 2 and 1 + 5 % 4 = 2. The extra call uses (4,
  // 4) and kernel_b, so an overwrite would change both the word and the function.
  const uint32_t last_word = fun_infos[0].arg_type_combos[21];
  def_1arg_types(4, 4, kernel_b);  // reported, not aborted
  EXPECT_EQ(errors_.texts(),
            std::vector<std::string>{"many: arg_type_combo_number > MAX_ARG_TYPE_COMBOS\n"});
  ASSERT_EQ(errors_.records()[0].level, 8);
  EXPECT_EQ(fun_infos[0].arg_type_combo_number, 22);
  EXPECT_EQ(fun_infos[0].arg_type_combos[21], last_word);
  for (int i = 0; i < MAX_ARG_TYPE_COMBOS; i++) EXPECT_EQ(fun_infos[0].combo_funs[i], kernel_a);
  // Nothing beyond the arrays changed: the record after them and the next entry.
  EXPECT_EQ(fun_infos[0].never_constant_p, 0u);
  EXPECT_EQ(fun_infos[0].need_rect_fun, nullptr);
  EXPECT_EQ(fun_infos[1].arg_type_combo_number, 0);
  EXPECT_EQ(fun_infos[1].arg_type_combos[0], 0u);
}

TEST_F(FunInfoTest, ElementCountsOutsideOneToFourAreRejected) {
  def_node_fun("bad", 2, 1);
  // A count is stored as count minus one in two bits. 5 would need 0b100 and spill into the
  // neighbouring field, and 0 would become -1, so both are refused. The first call tests an
  // argument, the second the return count.
  EXPECT_EQ(abort_code_of([] { def_2arg_types(1, 5, 1, kernel_a); }), 1);
  EXPECT_EQ(abort_code_of([] { def_2arg_types(1, 1, 0, kernel_a); }), 1);
  EXPECT_EQ(errors_.texts(), (std::vector<std::string>{
                                 "def_2arg_types bad: element count 5 is not 1 to 4.",
                                 "def_2arg_types bad: element count 0 is not 1 to 4.",
                             }));
  // The range check also comes before the store: no slot is taken and the word stays 0.
  EXPECT_EQ(fun_infos[0].arg_type_combo_number, 0);
  EXPECT_EQ(fun_infos[0].arg_type_combos[0], 0u);
}

TEST_F(FunInfoTest, CombinationWordsHoldTwoBitsPerCountMinusOne) {
  def_node_fun("f", 2, 1);
  def_2arg_types(3, 1, 3, kernel_a);  // 31>3
  def_2arg_types(1, 4, 4, kernel_b);  // 14>4
  // Bits 0-1 hold the return count, bits 2-3 argument 0 and bits 4-5 argument 1. For 31>3 the
  // return 3 gives 10, argument 0 gives 10 and argument 1 gives 00. For 14>4 the same fields are
  // 11, 00 and 11.
  EXPECT_EQ(fun_infos[0].arg_type_combos[0], 0b00'10'10u);
  EXPECT_EQ(fun_infos[0].arg_type_combos[1], 0b11'00'11u);
  // The getters add the one back. The last number of each is an argument index from 0, so argument
  // k sits at bit 2k + 2.
  EXPECT_EQ(get_arg_type_combo_return_elnum(&fun_infos[0], 0), 3);
  EXPECT_EQ(get_arg_type_combo_arg_elnum(&fun_infos[0], 0, 0), 3);
  EXPECT_EQ(get_arg_type_combo_arg_elnum(&fun_infos[0], 0, 1), 1);
  EXPECT_EQ(get_arg_type_combo_arg_elnum(&fun_infos[0], 1, 1), 4);
  EXPECT_EQ(fun_infos[0].combo_funs[0], kernel_a);
  EXPECT_EQ(fun_infos[0].combo_funs[1], kernel_b);
}

TEST_F(FunInfoTest, AThirteenArgumentWordUsesBitsZeroTo27) {
  def_node_fun("f13", 13, 1);
  // The 13 argument counts come first and the return count last. Fourteen fields of two bits take
  // 28 bits, with argument 12 in bits 26-27.
  def_13arg_types(3, 4, 4, 1, 3, 2, 3, 1, 3, 3, 4, 3, 4, 3, kernel_a);
  def_13arg_types(4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, kernel_a);
  EXPECT_EQ(fun_infos[0].arg_type_combos[0], 0x0EE898FAu);
  // All counts at their largest still leave the top four bits 0, so the widest function fits a
  // 32-bit word.
  EXPECT_EQ(fun_infos[0].arg_type_combos[1], 0x0FFFFFFFu);
  // Reading each argument back catches a wrong shift in the getter, which the word comparison
  // above cannot see.
  const int expected[13] = {3, 4, 4, 1, 3, 2, 3, 1, 3, 3, 4, 3, 4};
  for (int k = 0; k < 13; k++)
    EXPECT_EQ(get_arg_type_combo_arg_elnum(&fun_infos[0], 0, k), expected[k]);
}

TEST_F(FunInfoTest, SettersOnlyOrBitsIn) {
  // These setters take the record as a parameter, so they work on a local one outside the table.
  // The fields must start at zero: a second store merges with the first and does not replace it.
  fun_info fi{};
  set_arg_type_combo_arg_elnum(&fi, 0, 2, 2);
  set_arg_type_combo_arg_elnum(&fi, 0, 2, 3);
  EXPECT_EQ(get_arg_type_combo_arg_elnum(&fi, 0, 2), 4);  // 1 | 2 = 3, so 4 elements
  // Row 5 is written although the record's combination count is 0; the setter stores bits and
  // leaves counting to its caller. A return count of 2 becomes 1 in the lowest two bits.
  set_arg_type_combo_return_elnum(&fi, 5, 2);
  EXPECT_EQ(fi.arg_type_combos[5], 1u);
}

TEST_F(FunInfoTest, AZeroArgumentFunctionHasOneCombination) {
  def_node_fun("get_it", 0, 0);
  // With no arguments only the return field is used: 2 is stored as 1. The call also stores the
  // function and takes the single slot.
  def_0arg_fun(2, kernel_a);
  EXPECT_EQ(fun_infos[0].arg_type_combo_number, 1);
  EXPECT_EQ(fun_infos[0].arg_type_combos[0], 1u);
  EXPECT_EQ(get_arg_type_combo_return_elnum(&fun_infos[0], 0), 2);
  EXPECT_EQ(fun_infos[0].combo_funs[0], kernel_a);
}

TEST_F(FunInfoTest, StandardSetsAppendInTheirFixedOrder) {
  def_node_fun("one", 1, 1);
  // One call names the argument "value" and adds four combinations, 1>1 to 4>4, all with the same
  // function.
  def_standard_1arg_types(kernel_a);
  EXPECT_STREQ(fun_infos[0].arg_names[0], "value");
  ASSERT_EQ(fun_infos[0].arg_type_combo_number, 4);
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(get_arg_type_combo_arg_elnum(&fun_infos[0], i, 0), i + 1);
    EXPECT_EQ(get_arg_type_combo_return_elnum(&fun_infos[0], i), i + 1);
    EXPECT_EQ(fun_infos[0].combo_funs[i], kernel_a);
  }

  def_node_fun("two", 2, 1);
  // The functions alternate up to the tenth and then swap, so slots 9 and 10 both hold kernel_b
  // and slot 11 kernel_a. A plain alternation would fail the checks at the end.
  def_standard_2arg_types(kernel_a, kernel_b, kernel_a, kernel_b, kernel_a, kernel_b, kernel_a,
                          kernel_b, kernel_a, kernel_b, kernel_b, kernel_a);
  // Each row is argument 0, argument 1 and return count. The function parameters are matched to
  // these rows by position, so changing the order would bind kernels to the wrong element counts.
  const int expected[12][3] = {{1, 1, 1}, {2, 2, 2}, {2, 1, 2}, {1, 2, 2}, {3, 3, 3}, {3, 1, 3},
                               {1, 3, 3}, {4, 4, 4}, {4, 1, 4}, {1, 4, 4}, {3, 4, 4}, {4, 3, 4}};
  const fun_info *fi = &fun_infos[1];
  ASSERT_EQ(fi->arg_type_combo_number, 12);
  for (int i = 0; i < 12; i++) {
    EXPECT_EQ(get_arg_type_combo_arg_elnum(fi, i, 0), expected[i][0]) << i;
    EXPECT_EQ(get_arg_type_combo_arg_elnum(fi, i, 1), expected[i][1]) << i;
    EXPECT_EQ(get_arg_type_combo_return_elnum(fi, i), expected[i][2]) << i;
  }
  EXPECT_EQ(fi->combo_funs[9], kernel_b);
  EXPECT_EQ(fi->combo_funs[10], kernel_b);
  EXPECT_EQ(fi->combo_funs[11], kernel_a);
}

TEST_F(FunInfoTest, NamesAndRestrictionsAreStoredPerArgument) {
  def_node_fun("three", 3, 1);
  def_3arg_names("image", "amount", "scale");
  def_3arg_restrictions(64, 16, 0);
  EXPECT_STREQ(fun_infos[0].arg_names[1], "amount");
  EXPECT_EQ(fun_infos[0].arg_restrictions[0], 64);
  EXPECT_EQ(fun_infos[0].arg_restrictions[1], 16);
  EXPECT_EQ(fun_infos[0].arg_restrictions[2], 0);
  // The 13-argument forms are checked at index 12, the last slot, on a second entry.
  def_node_fun("thirteen", 13, 1);
  def_13arg_names("a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m");
  def_13arg_restrictions(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13);
  EXPECT_STREQ(fun_infos[1].arg_names[12], "m");
  EXPECT_EQ(fun_infos[1].arg_restrictions[12], 13);
}

// Each setter and the flags it sets, in the order
// never_constant_p, time_vary_p, has_need_rect_fun, need_other_frames_p,
// use_timewarp_p, get_prev_dest_p, never_cache_p, need_long_image,
// need_mipmap, need_mipmap_toplevel, ignore_last_arg_value.
struct FlagCase {
  const char *setter;
  // A plain function pointer without parameters. def_need_rect_fun takes an argument, so its row
  // wraps it in a lambda, which converts because it captures nothing.
  void (*set)();
  const char *expected;
};

std::string flag_bits(const fun_info &f) {
  std::string s;
  // The order must match the strings in the table below, as a digit is tied to its flag by
  // position alone.
  const bool bits[] = {
      f.never_constant_p != 0,     f.time_vary_p != 0,          f.has_need_rect_fun != 0,
      f.need_other_frames_p != 0,  f.use_timewarp_p != 0,       f.get_prev_dest_p != 0,
      f.never_cache_p != 0,        f.need_long_image != 0,      f.need_mipmap != 0,
      f.need_mipmap_toplevel != 0, f.ignore_last_arg_value != 0};
  for (bool b : bits) s += b ? '1' : '0';
  return s;
}

TEST_F(FunInfoTest, EachFlagSetterSetsItsFlags) {
  // Three setters raise more than their own flag: def_time_vary_p also sets never_cache_p,
  // def_use_timewarp_p also sets need_other_frames_p and need_long_image, and
  // def_need_mipmap_toplevel also sets need_mipmap.
  const FlagCase cases[] = {
      {"def_never_constant_p", def_never_constant_p, "10000000000"},
      {"def_time_vary_p", def_time_vary_p, "01000010000"},
      {"def_need_rect_fun", [] { def_need_rect_fun(need_rect_a); }, "00100000000"},
      {"def_need_other_frames_p", def_need_other_frames_p, "00010000000"},
      {"def_use_timewarp_p", def_use_timewarp_p, "00011001000"},
      {"def_get_prev_dest", def_get_prev_dest, "00000100000"},
      {"def_never_cache_p", def_never_cache_p, "00000010000"},
      {"def_need_long_image", def_need_long_image, "00000001000"},
      {"def_need_mipmap", def_need_mipmap, "00000000100"},
      {"def_need_mipmap_toplevel", def_need_mipmap_toplevel, "00000000110"},
      {"def_ignore_last_arg_value", def_ignore_last_arg_value, "00000000001"},
  };
  for (const FlagCase &c : cases) {
    // Flags are not lowered by other setters, so without a fresh entry a row would still show the
    // bits of the rows before it.
    clear_fun_info_array();
    def_node_fun("f", 1, 1);
    c.set();
    EXPECT_EQ(flag_bits(fun_infos[0]), c.expected) << c.setter;
  }
}

TEST_F(FunInfoTest, ImageInfoAndCallbacksAreStored) {
  def_node_fun("img", 2, 0x10);
  // Besides storing its three numbers, this call marks the entry as an image function. The index
  // is signed, as -1 has to come back unchanged.
  def_image_info(-1, 2, 3);
  def_need_rect_fun(need_rect_a);
  def_background_pixel_fun(background_a);
  def_pass_arg_fun(pass_arg_a);
  const fun_info &f = fun_infos[0];
  EXPECT_EQ(f.image_fun_p, 1);
  EXPECT_EQ(f.image_arg_index, -1);
  EXPECT_EQ(f.images_per_elnum, 2);
  EXPECT_EQ(f.extra_images, 3);
  // def_image_info has no argument for min_images, so it keeps the zero of a cleared entry.
  EXPECT_EQ(f.min_images, 0);
  EXPECT_EQ(f.need_rect_fun, need_rect_a);
  // Storing the callback raises this flag too, so the two agree.
  EXPECT_EQ(f.has_need_rect_fun, 1u);
  EXPECT_EQ(f.background_pixel_fun, background_a);
  EXPECT_EQ(f.pass_arg_fun, pass_arg_a);
}

TEST_F(FunInfoTest, ClearingZeroesTheWholeTable) {
  def_node_fun("f", 1, 1);
  def_standard_1arg_types(kernel_a);
  def_never_cache_p();
  clear_fun_info_array();
  EXPECT_EQ(n_fun_infos, 0);
  EXPECT_EQ(current_fun_info, nullptr);
  static const fun_info zero{};
  // memcmp looks at raw bytes, padding included, so the reference is a static object, whose
  // storage starts out zeroed.
  EXPECT_EQ(memcmp(&fun_infos[0], &zero, sizeof zero), 0);
}

}  // namespace
