// Loading definitions from texts and files, the custom-effect headers of the
// configuration file and their cache, "#ref" through the all-definitions
// table, and the tovan renaming.
#include "language/loading.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "language/config.h"
#include "language/custom_effects.h"
#include "language/param.h"
#include "language/source.h"
#include "passes_testutil.h"
#include "runtime/testing/capture.h"
#include "runtime/testing/testing.h"

namespace {

using passtest::genotype_ptr;
using vztest::ErrorCapture;
using vztest::ErrorRecord;
using vztest::ScratchConfigDir;

class LoadingTest : public passtest::PassesTest {
 protected:
  void SetUp() override {
    passtest::PassesTest::SetUp();
    reset_config_for_testing();
    install_genotype_ref_reader();
  }
  void TearDown() override {
    free_all_defs_string_and_table();
    free_custom_genotype_infos();
    set_genotype_ref_fun(nullptr);
    reset_config_for_testing();
    passtest::PassesTest::TearDown();
  }
  std::string write(const std::string &name, const std::string &text) {
    return dir_.write_file(name, text);
  }
  // Puts a string source in place so a test can see that a loader puts the
  // caller's source back.
  void set_outer_source() {
    open_reading_from_string(outer_);
    set_reading_from_position(3);
  }
  void expect_outer_source() const {
    EXPECT_EQ(reading_from_string, outer_);
    EXPECT_EQ(reading_from_position, 3);
    EXPECT_EQ(reading_from_file_ptr, nullptr);
  }

  ScratchConfigDir dir_;
  const char *outer_ = "outer text";
};

TEST_F(LoadingTest, FromAString) {
  set_outer_source();
  genotype_ptr g(make_genotype_from_string(
      "settings: 1 (foo bar) (define Two_Words (Source) dest = (+ Source 1)) (def_effect Next)"));
  ASSERT_TRUE(g);
  EXPECT_EQ(g->name, "Two Words");
  expect_outer_source();

  ErrorCapture errors;
  EXPECT_FALSE(make_genotype_from_string("no definition here (def Other)"));
  EXPECT_FALSE(make_genotype_from_string(nullptr));
  EXPECT_EQ(errors.records(),
            (std::vector<ErrorRecord>{{8, "Eof reading genotype define from string."},
                                      {8, "make_genotype_from_string: text is NULL."}}));
  expect_outer_source();
}

TEST_F(LoadingTest, ReadGenotypeFromTheCurrentSource) {
  // source                                             messages
  const struct {
    const char *text;
    const char *message;  // null: none
    bool read;
  } cases[] = {
      {"(def_effect X (Source) dest = Source)", nullptr, true},
      {"x (def_effect X (Source) dest = Source)", "read_genotype: expected '(def_' but got 'x'",
       false},
      {"(define X (Source) dest = Source)", "read_genotype: expected 'def_' but got 'define'", false},
      {"(def_other X (Source) dest = Source)", nullptr, false},
      {"", nullptr, false},
      {"(", nullptr, false},
  };
  for (const auto &c : cases) {
    open_reading_from_string(c.text);
    ErrorCapture errors;
    genotype_ptr g(read_genotype());
    EXPECT_EQ((bool)g, c.read) << c.text;
    if (c.message)
      EXPECT_EQ(errors.records(), (std::vector<ErrorRecord>{{8, c.message}})) << c.text;
    else
      EXPECT_EQ(errors.count(), 0u) << c.text;
  }
}

TEST_F(LoadingTest, TheNthDefinitionOfAFile) {
  std::string path = write("defs.text",
                           "multi_process_enable: 1\n"
                           "(def_effect One (Source) dest = Source)\n"
                           "(define Two (Source) dest = (+ Source 1))\n"
                           "(def_effect Three (Source) dest = (+ Source 2))\n");
  set_outer_source();
  const char *names[] = {"One", "Two", "Three"};
  for (int n = 0; n < 3; n++) {
    genotype_ptr g(load_nth_genotype_in_file(path.c_str(), n));
    ASSERT_TRUE(g) << n;
    EXPECT_EQ(g->name, names[n]);
  }
  {
    ErrorCapture errors;
    EXPECT_FALSE(load_nth_genotype_in_file(path.c_str(), 3));
    EXPECT_EQ(errors.count(), 0u);
    EXPECT_FALSE(load_nth_genotype_in_file(path.c_str(), -1));
    EXPECT_TRUE(errors.has(8, "load_nth_genotype_in_file: negative definition index -1."));
  }
  {
    ErrorCapture errors;
    EXPECT_FALSE(load_nth_genotype_in_file(dir_.file("missing.text").c_str(), 0));
    EXPECT_EQ(errors.count(), 1u);  // open_file's report
  }
  expect_outer_source();
}

TEST_F(LoadingTest, ADefinitionByName) {
  std::string path = write("defs.text",
                           "(def_effect One (Source) dest = Source)\n"
                           "(def_effect Two (Source) dest = (+ Source 1))\n");
  genotype_ptr g(load_genotype_with_name(path.c_str(), "Two"));
  ASSERT_TRUE(g);
  EXPECT_EQ(g->name, "Two");
  ErrorCapture errors;
  EXPECT_FALSE(load_genotype_with_name(path.c_str(), "Tw"));
  EXPECT_EQ(errors.texts(), std::vector<std::string>{"The effect named 'Tw' was not found in file " +
                                                     path + "."});
  EXPECT_EQ(reading_from_file_ptr, nullptr);
}

// --- Custom-effect headers -----------------------------------------------------

std::vector<std::string> infos_as_text(const custom_genotype_info *infos, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; i++) {
    std::string s = infos[i].name;
    s += ":" + std::to_string(infos[i].n_inputs);
    for (int k = 0; k < infos[i].n_inputs; k++) s += std::string(" ") + infos[i].input_names[k];
    out.push_back(s);
  }
  return out;
}

TEST_F(LoadingTest, CustomHeadersOfTheConfigurationFile) {
  write("q_config.text",
        "multi_process_enable: 1\n"
        "temp_mem_threshold_kbytes: 32768\n"
        "(def_effect MyGlow (Source Mask) (rgba_ok) amount = 0.5 dest = (+ Source Mask))\n"
        "// (def_effect Commented (Source))\n"
        "(define NoInputs () dest = 0)\n"
        "(def_effect Many (A B C D E) dest = A)\n"
        "(def_effect After (Source) dest = Source)\n");
  ErrorCapture errors;
  EXPECT_EQ(maybe_get_custom_genotype_infos(), 4);
  EXPECT_EQ(errors.count(), 0u);
  std::vector<std::string> want = {"MyGlow:2 Source Mask", "NoInputs:0", "Many:4 A B C D",
                                   "After:1 Source"};
  EXPECT_EQ(infos_as_text(get_custom_genotype_info_n(0), 4), want);
  EXPECT_EQ(get_custom_genotype_info_n(-1), nullptr);
  EXPECT_EQ(get_custom_genotype_info_n(4), nullptr);
  // Cached: a changed file is not read again until the cache is freed.
  write("q_config.text", "");
  EXPECT_EQ(maybe_get_custom_genotype_infos(), 4);
  free_custom_genotype_infos();
  EXPECT_EQ(maybe_get_custom_genotype_infos(), 0);
}

TEST_F(LoadingTest, BrokenCustomHeadersKeepTheRecordsBefore) {
  // file tail after one good header              messages after the first
  const struct {
    const char *tail;
    std::vector<std::string> messages;
  } cases[] = {
      {"(def_effect NoList dest = Source)\n(def_effect Later (A) dest = A)",
       {" expected '(', but got 'dest'", "Error while reading custom plug-in NoList \n"}},
      {"(def_effect Cut (A B", {"Eof while reading custom plug-in Cut \n"}},
      {"(def_effect Cut", {" expected (, but got eof", "Error while reading custom plug-in Cut \n"}},
  };
  for (const auto &c : cases) {
    std::string path =
        write("custom.text", std::string("(def_effect Good (Source) dest = Source)\n") + c.tail);
    ErrorCapture errors;
    custom_genotype_info *infos = nullptr;
    int n = get_custom_genotype_infos(path.c_str(), &infos);
    EXPECT_EQ(infos_as_text(infos, n), std::vector<std::string>{"Good:1 Source"}) << c.tail;
    EXPECT_EQ(errors.texts(), c.messages) << c.tail;
    EXPECT_EQ(reading_from_file_ptr, nullptr);
    free(infos);
  }
}

TEST_F(LoadingTest, OverlongCustomNamesAreCut) {
  std::string long_name(40, 'N'), long_input = "InputNameTooLong";
  std::string path = write("custom.text", "(def_effect " + long_name + " (" + long_input +
                                              " B) dest = B)");
  ErrorCapture errors;
  custom_genotype_info *infos = nullptr;
  ASSERT_EQ(get_custom_genotype_infos(path.c_str(), &infos), 1);
  EXPECT_EQ(std::string(infos[0].name), std::string(31, 'N'));
  EXPECT_STREQ(infos[0].input_names[0], "InputNameTo");
  EXPECT_STREQ(infos[0].input_names[1], "B");
  EXPECT_EQ(errors.records(),
            (std::vector<ErrorRecord>{
                {7, "Custom plug-in name " + long_name +
                        " is too long; only its first 31 characters are used.\n"},
                {7, "Custom plug-in " + std::string(31, 'N') + ": input name " + long_input +
                        " is too long; only its first 11 characters are used.\n"}}));
  free(infos);
}

TEST_F(LoadingTest, AMissingConfigurationGivesNoCustomEffects) {
  ErrorCapture errors;
  EXPECT_EQ(maybe_get_custom_genotype_infos(), 0);
  EXPECT_EQ(get_custom_genotype_info_n(0), nullptr);
  EXPECT_EQ(errors.count(), 1u);  // open_file's report, once
}

TEST_F(LoadingTest, DataFilePathsAreBuiltInTheConfigurationFolder) {
  // Asked before anything located the folder, each path is built there.
  EXPECT_EQ(std::string(get_glares_file_path()), dir_.file("q_glares.text"));
  EXPECT_EQ(std::string(get_lens_flares_file_path()), dir_.file("q_lensflares.text"));
  EXPECT_EQ(std::string(get_film_types_file_path()), dir_.file("q_filmtypes.text"));
  EXPECT_EQ(std::string(get_config_file_path()), dir_.file("q_config.text"));
  EXPECT_EQ(glares_file_path, dir_.file("q_glares.text"));
}

// --- "#ref" ------------------------------------------------------------------------

TEST_F(LoadingTest, RefReadsTheAssignmentsOfAnotherDefinition) {
  std::string one = write("one.text",
                          "// (def Hidden a = 1 )\n"
                          "(def Base amount = 0.25 grown = (+ amount 1) )\n");
  std::string two = write("two.text",
                          "#if 0\n(def Skipped x = 1 )\n#endif\n"
                          "(def Basement other = 2 )\n");
  vztest::capture_stdout();
  ASSERT_EQ(set_all_defs_string_and_table(one.c_str(), two.c_str()), 0);
  std::string printed = vztest::captured_stdout();
  EXPECT_EQ(all_defs_table_length, 2);
  EXPECT_NE(printed.find("all_defs_table_length is 2 \n"), std::string::npos);
  EXPECT_NE(printed.find(one + " length is "), std::string::npos);

  set_outer_source();
  genotype_ptr g(make_genotype_from_string(
      "(def_effect T (Source) #ref Basement #ref Base dest = (+ Source grown))"));
  ASSERT_TRUE(g);
  EXPECT_TRUE(get_param_by_name(g.get(), "amount"));
  EXPECT_TRUE(get_param_by_name(g.get(), "other"));
  expect_outer_source();

  ErrorCapture errors;
  EXPECT_FALSE(make_genotype_from_string("(def_effect T (Source) #ref Nope dest = Source)"));
  EXPECT_TRUE(errors.has(8, "Did not find reference to Nope. \n"));
}

TEST_F(LoadingTest, RefsThatReferToThemselvesFail) {
  std::string defs = write("cycle.text",
                           "(def Loop a = 1 #ref Loop )\n"
                           "(def Ping b = 1 #ref Pong )\n(def Pong c = 1 #ref Ping )\n");
  vztest::capture_stdout();
  ASSERT_EQ(set_all_defs_string_and_table(defs.c_str(), nullptr), 0);
  vztest::captured_stdout();
  // name   message
  const struct {
    const char *name;
    const char *message;
  } cases[] = {{"Loop", "#ref Loop: the definition refers to itself."},
               {"Ping", "#ref Ping: the definition refers to itself."}};
  for (const auto &c : cases) {
    ErrorCapture errors;
    EXPECT_FALSE(make_genotype_from_string(
        (std::string("(def_effect T (Source) #ref ") + c.name + " dest = Source)").c_str()));
    EXPECT_TRUE(errors.has(8, c.message)) << c.name;
  }
}

TEST_F(LoadingTest, RefWithoutATableFailsOnlyThatDefinition) {
  ErrorCapture errors;
  EXPECT_FALSE(make_genotype_from_string("(def_effect T (Source) #ref Base dest = Source)"));
  EXPECT_EQ(errors.texts(), (std::vector<std::string>{"goto_def: no all_defs_table! \n",
                                                      "Did not find reference to Base. \n"}));
  // The process goes on: the next definition compiles.
  genotype_ptr g(make_genotype_from_string("(def_effect U (Source) dest = Source)"));
  EXPECT_TRUE(g);
}

TEST_F(LoadingTest, UnreadableDefinitionFilesFailWithoutEndingTheProcess) {
  std::string one = write("one.text", "(def Base a = 1 )");
  vztest::capture_stdout();
  ASSERT_EQ(set_all_defs_string_and_table(one.c_str(), nullptr), 0);
  ErrorCapture errors;
  std::string missing = dir_.file("missing.text");
  EXPECT_EQ(set_all_defs_string_and_table(one.c_str(), missing.c_str()), -1);
  vztest::captured_stdout();
  ASSERT_EQ(errors.count(), 1u);
  EXPECT_EQ(errors.records()[0].text.rfind("Can't stat file 2: " + missing + ": ", 0), 0u);
  EXPECT_EQ(all_defs_table, nullptr);  // the old table is dropped
  EXPECT_EQ(goto_def("Base"), -1);
}

// A definition file is read as the engine's other configuration is: a link
// in its place is not followed, and the message says so.
TEST_F(LoadingTest, ADefinitionFileThatIsALinkIsNotRead) {
  std::string one = write("one.text", "(def Base a = 1 )");
  std::string link = dir_.file("link.text");
  ASSERT_EQ(symlink(one.c_str(), link.c_str()), 0);
  vztest::capture_stdout();
  ErrorCapture errors;
  EXPECT_EQ(set_all_defs_string_and_table(link.c_str(), nullptr), -1);
  vztest::captured_stdout();
  EXPECT_EQ(all_defs_table, nullptr);
  EXPECT_TRUE(errors.has(8, "Can't read from file: it is a link, which is not followed")) << errors.texts().size();
}

TEST_F(LoadingTest, ConditionalsNestedPastTheLimitFailTheLoad) {
  std::string text = "(def Base a = 1 )\n";
  for (int i = 0; i < 10; i++) text += "#if 1\n";
  text += "(def Deep b = 2 )\n";
  std::string deep = write("deep.text", text);
  ErrorCapture errors;
  vztest::capture_stdout();
  EXPECT_EQ(set_all_defs_string_and_table(deep.c_str(), nullptr), -1);
  vztest::captured_stdout();
  EXPECT_EQ(errors.texts(), std::vector<std::string>{"In " + deep + " line 11: #if nesting > 10."});
  EXPECT_EQ(all_defs_table, nullptr);
  EXPECT_EQ(goto_def("Base"), -1);
}

// --- The tovan build -------------------------------------------------------------

TEST_F(LoadingTest, TovanRenamesTheMaskInputAndParameters) {
  genotype_ptr g(make_genotype_from_string(
      "(def_effect T (Source Mask) invert_mask = 0 blur_mask = 1 (ignore) keep = 2 "
      "dest = (+ Source (+ Mask (+ invert_mask (+ blur_mask keep)))))"));
  ASSERT_TRUE(g);
  ErrorCapture errors;
  EXPECT_EQ(maybe_rename_inputs_and_params_tovan(g.get()), g.get());
  EXPECT_EQ(g->input_names[1], "Q._Mask");
  EXPECT_TRUE(get_param_by_name(g.get(), "invert_q_mask"));
  EXPECT_TRUE(get_param_by_name(g.get(), "blur_q_mask"));
  EXPECT_TRUE(get_param_by_name(g.get(), "keep"));
  EXPECT_EQ(errors.count(), 0u);

  genotype_ptr h(make_genotype_from_string(
      "(def_effect U (Source Mirel_Mask) dest = Mirel_Mask)"));
  maybe_rename_inputs_and_params_tovan(h.get());
  EXPECT_EQ(h->input_names[1], "Q._Mask");

  // Without a renamed input, each changed parameter that is not ignored is
  // reported.
  genotype_ptr k(make_genotype_from_string(
      "(def_effect V (Source) invert_mask = 0 blur_mask = 1 (ignore) "
      "dest = (+ Source (+ invert_mask blur_mask)))"));
  maybe_rename_inputs_and_params_tovan(k.get());
  EXPECT_EQ(errors.records(),
            (std::vector<ErrorRecord>{{7, "*** ? changing param invert_mask to invert_q_mask \n"}}));
  EXPECT_TRUE(get_param_by_name(k.get(), "blur_q_mask"));
}

}  // namespace
