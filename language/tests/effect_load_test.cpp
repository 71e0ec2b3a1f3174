// Effect loading into the render state, custom effects from a file with the
// NoCustom fallback, freeing a node's genotypes and previous-frame planes,
// the exit clean-up order, the start-up tables and recompilation.
#include "language/effect_load.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "language/compile.h"
#include "language/config.h"
#include "language/custom_effects.h"
#include "language/driver.h"
#include "language/param.h"
#include "passes_testutil.h"
#include "runtime/memory.h"
#include "runtime/runner.h"
#include "runtime/testing/testing.h"

namespace {

using passtest::abort_code;
using vztest::ErrorCapture;
using vztest::ScratchConfigDir;

// Checks how effects enter the render state and how they leave it. They are compiled from the
// record's strings, or read from a file by number or by name, and are released by free_all_effects
// or, with the caches, by free_all_for_exit. The fixture supplies a scratch configuration file and
// fake table builders that log into `calls`, and the tests then read the record's slots, selection
// and flags along with the captured messages. The table flag, the builders, the exit caches and
// the driver services are shared by the whole process, so tests that change them must put them in
// order.
std::vector<std::string> calls;

void fake_dist() { calls.push_back("fill_dist_weight_table"); }
// Also defines the test node functions, since definitions compiled afterwards look up names such
// as + and blur.
void fake_node_funs() {
  calls.push_back("def_all_node_funs");
  passtest::def_test_node_funs();
}
void fake_clear_temps() { calls.push_back("clear_temp_image_array"); }

class EffectLoadTest : public passtest::PassesTest {
 protected:
  // The configuration is reset before the file is written, so the next read takes this file
  // instead of values kept from an earlier test.
  void SetUp() override {
    passtest::PassesTest::SetUp();
    reset_config_for_testing();
    config_dir_.write_file("q_config.text",
                           "multi_process_enable: 1\ntemp_mem_threshold_kbytes: 1000\n"
                           "scale_pixel_aspect_ratio: 0\n");
    table_builders = {fake_dist, fake_node_funs, fake_clear_temps};
    calls.clear();
  }
  // Effects are freed first, while the record that lists them is still in place; the base class
  // takes its turn last.
  void TearDown() override {
    free_all_effects();
    table_builders = {};
    reset_config_for_testing();
    passtest::PassesTest::TearDown();
  }
  static Globals *gl() { return current_globals; }
  // Returns the path of the written file, which the loaders take as an argument. Writing a name
  // again replaces its content.
  std::string write(const std::string &name, const std::string &text) {
    return config_dir_.write_file(name, text);
  }

  ScratchConfigDir config_dir_;
};

TEST_F(EffectLoadTest, StringsCompileIntoTheRecordWithTheFirstEffectsFlags) {
  // Makes loading build the tables itself, which the recorded calls and the flag below confirm.
  tables_initialized_p = 0;
  const char *texts[] = {
      "(def_effect First (Source Mask) (mask_color combines_2_inputs) dest = (+ Source Mask))",
      "(def_effect Second (Source) (luma_alpha_ok) dest = (+ Source 1))",
      "(def_effect Third (Source Back Mask) (mask_rgba) dest = (+ Source Back))",
  };
  for (int i = 0; i < 3; i++) gl()->effect_strings[i] = texts[i];
  gl()->n_effects = 3;
  load_effects_from_strings();

  // The three builders run once each, in this order, however many strings are loaded.
  EXPECT_EQ(calls, (std::vector<std::string>{"fill_dist_weight_table", "def_all_node_funs",
                                             "clear_temp_image_array"}));
  EXPECT_EQ(tables_initialized_p, 1);
  EXPECT_EQ(config_file_read_p(), 1);
  EXPECT_EQ(temp_mem_threshold_kbytes, 1000);
  ASSERT_TRUE(gl()->genotypes[0] && gl()->genotypes[1] && gl()->genotypes[2]);
  EXPECT_EQ(gl()->genotypes[1]->name, "Second");
  // Loading points effect_genotype at the first effect but selects no index, so effect_i stays -1
  // until a selection is made.
  EXPECT_EQ(gl()->effect_i, -1);
  EXPECT_EQ(gl()->effect_genotype, gl()->genotypes[0]);
  // The largest input count of the three effects, which have 2, 1 and 3 inputs.
  EXPECT_EQ(gl()->max_n_inputs, 3);
  // mask_color and combines_2_inputs of the first reach the others; their
  // own other bits stay (luma_alpha_ok; mask_rgba's own bit).
  const genotype *second = gl()->genotypes[1], *third = gl()->genotypes[2];
  EXPECT_TRUE(second->effect_flags & EFFECT_MASK_COLOR);
  EXPECT_TRUE(second->effect_flags & EFFECT_LUMA_ALPHA_OK);
  EXPECT_TRUE(second->more_flags & MORE_COMBINES_2_INPUTS);
  EXPECT_FALSE(second->more_flags & MORE_COMBINES_2_CONSTANT_INPUTS);
  EXPECT_TRUE(third->effect_flags & EFFECT_MASK_RGBA);
  EXPECT_TRUE(third->more_flags & MORE_COMBINES_2_INPUTS);
}

// The copying works in both directions: bits that the first effect lacks are removed from the
// others even when their own definitions ask for them. Second declares mask_color and
// combines_2_constant_inputs and ends up with neither.
TEST_F(EffectLoadTest, AFirstEffectWithoutTheFlagsClearsThemInTheOthers) {
  const char *texts[] = {
      "(def_effect First (Source) dest = (+ Source 1))",
      "(def_effect Second (Source Mask) (mask_color combines_2_constant_inputs) dest = Source)",
  };
  gl()->effect_strings[0] = texts[0];
  gl()->effect_strings[1] = texts[1];
  gl()->n_effects = 2;
  load_effects_from_strings();
  EXPECT_FALSE(gl()->genotypes[1]->effect_flags & EFFECT_MASK_COLOR);
  EXPECT_FALSE(gl()->genotypes[1]->more_flags &
               (MORE_COMBINES_2_INPUTS | MORE_COMBINES_2_CONSTANT_INPUTS));
}

TEST_F(EffectLoadTest, ATextThatDoesNotCompileAbortsTheNode) {
  const char *texts[] = {"(def_effect Good (Source) dest = Source)",
                         "(def_effect Bad (Source) dest = (nosuchfun Source))"};
  gl()->effect_strings[0] = texts[0];
  gl()->effect_strings[1] = texts[1];
  gl()->n_effects = 2;
  ErrorCapture errors;
  EXPECT_EQ(abort_code(load_effects_from_strings), 1);
  // Compared with the last record because the compiler's own messages about the bad definition
  // come before it.
  EXPECT_EQ(errors.records().back(), (vztest::ErrorRecord{8, "Failed loading effect from string."}));
  // The first string had already been compiled into its slot when the second one failed.
  EXPECT_TRUE(gl()->genotypes[0]);  // kept for free_all_effects
}

// A count of 0 is reported and the call returns with nothing selected. A count above the 49 slots,
// or a missing record, is reported and aborts with code 1.
TEST_F(EffectLoadTest, EffectCountsOutsideTheArray) {
  {
    ErrorCapture errors;
    gl()->n_effects = 0;
    load_effects_from_strings();
    EXPECT_TRUE(errors.has(8, "load_effects_from_strings: Globals->n_effects <= 0."));
    EXPECT_EQ(gl()->effect_genotype, nullptr);
    EXPECT_EQ(gl()->effect_i, -1);
  }
  {
    ErrorCapture errors;
    gl()->n_effects = 50;
    EXPECT_EQ(abort_code(load_effects_from_strings), 1);
    EXPECT_TRUE(errors.has(8, "load_effects_from_strings: Globals->n_effects 50 > 49."));
  }
  Globals *saved = current_globals;
  current_globals = nullptr;
  {
    ErrorCapture errors;
    EXPECT_EQ(abort_code(load_effects_from_strings), 1);
    EXPECT_TRUE(errors.has(8, "load_effects_from_strings: no render state is current."));
  }
  // Put back before the test ends, because TearDown and the base class work on the current record.
  current_globals = saved;
}

// The number counts from 0, so 1 means Two. The settings line at the top is not counted as an
// effect, and `define` is accepted as well as def_effect. The loaded effect takes slot 0 and is
// selected at once, unlike effects loaded from strings.
TEST_F(EffectLoadTest, TheNthCustomEffectBecomesTheOnlyEffect) {
  std::string path = write("custom.text",
                           "multi_process_enable: 1\n"
                           "(def_effect One (Source) dest = Source)\n"
                           "(define Two (Source Back) dest = (+ Source Back))\n");
  genotype *g = load_nth_effect_from_file(1, path.c_str());
  ASSERT_TRUE(g);
  EXPECT_EQ(g->name, "Two");
  EXPECT_EQ(gl()->genotypes[0], g);
  EXPECT_EQ(gl()->n_effects, 1);
  EXPECT_EQ(gl()->effect_i, 0);
  EXPECT_EQ(gl()->effect_genotype, g);
  EXPECT_EQ(gl()->effect_n_inputs, 2);
  // Loading again replaces (and frees) the previous one.
  g = load_nth_effect_from_file(0, path.c_str());
  EXPECT_EQ(g->name, "One");
  EXPECT_EQ(gl()->effect_n_inputs, 1);
}

TEST_F(EffectLoadTest, AMissingCustomEffectGetsNoCustomWithAnOrdinal) {
  // A file without definitions makes each number miss, so the cases differ only in the ordinal of
  // the message.
  std::string empty = write("empty.text", "");
  // n    k      suffix
  const struct {
    int n;
    // The message counts from 1 while n counts from 0, so n = 10 reads 11th. For the largest int
    // the sum 2147483648 no longer fits an int and has to be formed in a wider type.
    const char *number;
  } cases[] = {{0, "1st"}, {1, "2nd"}, {2, "3rd"}, {10, "11th"}, {11, "12th"}, {12, "13th"},
               {20, "21st"}, {21, "22nd"}, {112, "113th"}, {2147483647, "2147483648th"}};
  for (const auto &c : cases) {
    ErrorCapture errors;
    genotype *g = load_nth_effect_from_file(c.n, empty.c_str());
    ASSERT_TRUE(g) << c.n;
    EXPECT_EQ(g->name, "NoCustom");
    // The fallback takes no inputs and fills slot 0 like a loaded effect, so callers get a usable
    // genotype either way.
    EXPECT_EQ(g->n_inputs, 0);
    EXPECT_EQ(gl()->genotypes[0], g);
    EXPECT_TRUE(errors.has(7, std::string("\nYou have tried to load the ") + c.number +
                                  " custom effect from\n" + empty +
                                  ",\nbut there are not that many custom effects defined in that "
                                  "file.\nPerhaps there's a syntax error in the custom effect?\n"))
        << c.n;
  }
}

TEST_F(EffectLoadTest, ACustomEffectThatDoesNotCompileGetsNoCustom) {
  std::string path = write("custom.text", "(def_effect Broken (Source) dest = (nosuchfun Source))\n");
  ErrorCapture errors;
  genotype *g = load_nth_effect_from_file(0, path.c_str());
  ASSERT_TRUE(g);
  EXPECT_EQ(g->name, "NoCustom");
  // The compile errors come first and the fallback message, at level 7, is the last one. The load
  // does not abort, in contrast to a string that fails to compile.
  EXPECT_EQ(errors.records().back().level, 7);
  EXPECT_EQ(gl()->n_effects, 1);
}

// One configuration file as a user writes it: the settings, then custom
// effects of which one is good, one refers to a definition that is nowhere
// (no definitions table exists for a custom effect) and one does not
// compile. Each loads or falls back to NoCustom; the process goes on.
TEST_F(EffectLoadTest, ACustomEffectsFileWithGoodAndBadEffects) {
  // Replaces the settings file written by SetUp, so the values read below differ from the
  // fixture's 1 and 1000.
  write("q_config.text",
        "multi_process_enable: 0\n"
        "temp_mem_threshold_kbytes: 2048\n"
        "scale_pixel_aspect_ratio: 2\n"
        "(def_effect Good (Source) amount = 0.5 dest = (+ Source amount))\n"
        "(def_effect Reffed (Source) #ref Elsewhere dest = Source)\n"
        "(def_effect Broken (Source) dest = (nosuchfun Source))\n");
  std::string path = get_config_file_path();
  // SetUp reset the configuration, so this call really reads the file; the checks below compare
  // its values.
  read_config_file_once();
  EXPECT_EQ(multi_process_enable.load(), 0);
  EXPECT_EQ(temp_mem_threshold_kbytes, 2048);
  EXPECT_EQ(make_config_summary_string(), "multiprocessing: OFF, pixel aspect ratios scaled by 2");

  // Definitions that fail still take up a number: Reffed is 1 and Broken is 2, while 3 lies past
  // the end. All three misses give the same message apart from the ordinal.
  const struct {
    int n;
    const char *name;
    const char *ordinal;  // of the fallback message; null when the effect loads
  } cases[] = {{0, "Good", nullptr}, {1, "NoCustom", "2nd"}, {2, "NoCustom", "3rd"}, {3, "NoCustom", "4th"}};
  for (const auto &c : cases) {
    ErrorCapture errors;
    genotype *g = load_nth_effect_from_file(c.n, path.c_str());
    ASSERT_TRUE(g) << c.n;
    EXPECT_EQ(g->name, c.name) << c.n;
    EXPECT_EQ(gl()->genotypes[0], g);
    EXPECT_EQ(gl()->n_effects, 1);
    if (c.ordinal) {
      EXPECT_TRUE(errors.has(7, std::string("\nYou have tried to load the ") + c.ordinal +
                                    " custom effect from\n" + path +
                                    ",\nbut there are not that many custom effects defined in that "
                                    "file.\nPerhaps there's a syntax error in the custom effect?\n"))
          << c.n;
    } else {
      // A good effect must load without a message, even though broken ones follow it in the same
      // file.
      EXPECT_EQ(errors.count(), 0u) << c.n;
    }
  }
  {
    ErrorCapture errors;
    // Loads the second effect again to look at the cause, which is reported at level 8 in addition
    // to the fallback message.
    load_nth_effect_from_file(1, path.c_str());
    EXPECT_TRUE(errors.has(8, "Did not find reference to Elsewhere. \n"));
  }
}

// The last digit decides, except that numbers ending in 11, 12 or 13 take "th": 111 gives "th" but
// 121 gives "st". Zero and negative numbers take "th" too, so -21 does not follow 21.
TEST_F(EffectLoadTest, OrdinalSuffixes) {
  // k     suffix
  const struct {
    long long k;
    const char *suffix;
  } cases[] = {{1, "st"},   {2, "nd"},   {3, "rd"},   {4, "th"},   {10, "th"},  {11, "th"},
               {12, "th"},  {13, "th"},  {14, "th"},  {20, "th"},  {21, "st"},  {22, "nd"},
               {23, "rd"},  {100, "th"}, {101, "st"}, {111, "th"}, {112, "th"}, {121, "st"},
               {0, "th"},   {-1, "th"},  {-21, "th"}, {1000001, "st"}};
  for (const auto &c : cases) EXPECT_STREQ(ordinal_suffix(c.k), c.suffix) << c.k;
}

TEST_F(EffectLoadTest, ANamedEffectFromAFile) {
  std::string path = write("named.text",
                           "(def_effect One (Source) dest = Source)\n"
                           "(def_effect Two (Source) dest = (+ Source 1))\n");
  // Nothing is returned here; the result is found in slot 0, which the loader fills and selects.
  load_effect_from_file("Two", path.c_str());
  ASSERT_TRUE(gl()->genotypes[0]);
  EXPECT_EQ(gl()->genotypes[0]->name, "Two");
  EXPECT_EQ(gl()->n_effects, 1);
  EXPECT_EQ(gl()->effect_i, 0);

  ErrorCapture errors;
  // An unknown name has no NoCustom fallback: two messages are given, the cause and then the
  // failed load, and the call aborts with code 1.
  EXPECT_EQ(abort_code([&] { load_effect_from_file("Three", path.c_str()); }), 1);
  EXPECT_EQ(errors.texts(), (std::vector<std::string>{
                                "The effect named 'Three' was not found in file " + path + ".",
                                "Failed loading from " + path + "."}));
}

TEST_F(EffectLoadTest, FreeAllEffectsFreesGenotypesAndPreviousFrames) {
  gl()->effect_strings[0] = "(def_effect A (Source) dest = (blur Source 3))";
  gl()->n_effects = 1;
  load_effects_from_strings();
  gl()->flags |= GLOBALS_IMAGE_NODES_SET;
  gl()->eval_image_nodes_count = 1;
  gl()->temp_images_genotype = gl()->genotypes[0];
  for (prev_dest_info &p : gl()->prev_dest_info) {
    // Planes 0 and 2 are filled and plane 1 is left out, so freeing has to cope with a gap inside
    // the n_planes range.
    p.planes[0] = (short *)malloc_big_check_fun(64);
    p.planes[2] = (short *)malloc_big_check_fun(64);
    p.n_planes = 3;
    p.valid = 1;
    p.time = 12.0f;
    p.allocated_width = 4;
    p.allocated_height = 8;
  }
  free_all_effects();  // ASan reports what is not freed
  EXPECT_EQ(gl()->genotypes[0], nullptr);
  EXPECT_EQ(gl()->effect_genotype, nullptr);
  // The evaluator's note of which genotype its images belong to must go too, as it would otherwise
  // point to a freed genotype.
  EXPECT_EQ(gl()->temp_images_genotype, nullptr);
  EXPECT_FALSE(gl()->flags & GLOBALS_IMAGE_NODES_SET);
  EXPECT_EQ(gl()->eval_image_nodes_count, 0);
  for (const prev_dest_info &p : gl()->prev_dest_info) {
    for (short *plane : p.planes) EXPECT_EQ(plane, nullptr);
    EXPECT_EQ(p.n_planes, 0);
    EXPECT_EQ(p.valid, 0);
    // The time goes back to its own marker for "no time" and not to 0, unlike the other fields.
    EXPECT_EQ(p.time, PREV_DEST_NO_TIME);
    EXPECT_EQ(p.allocated_width, 0);
    EXPECT_EQ(p.allocated_height, 0);
  }
  free_all_effects();  // again, and without a record: nothing happens
  Globals *saved = current_globals;
  current_globals = nullptr;
  free_all_effects();
  current_globals = saved;
}

std::vector<std::string> exit_calls;
// The caches take plain functions without arguments, so each position needs a function of its own;
// the template index picks the name to record.
template <int I>
void record_exit() {
  static const char *names[] = {"temp images", "lens flares", "glares", "film types", "glare mask",
                                "long image", "circle tables", "gamma table", "mipmaps", "stamps"};
  exit_calls.push_back(names[I]);
}

// The temporary images are freed through the driver services and the other nine through
// exit_caches. Each recorder logs its own name, so the list shows any swap in the order.
TEST_F(EffectLoadTest, ExitFreesTheCachesInOrder) {
  driver_services s = {};
  s.free_all_temp_images = record_exit<0>;
  install_driver_services(s);
  exit_caches = {record_exit<1>, record_exit<2>, record_exit<3>, record_exit<4>, record_exit<5>,
                 record_exit<6>, record_exit<7>, record_exit<8>, record_exit<9>};
  write("q_config.text", "(def_effect Mine (Source) dest = Source)\n");
  // Fills the cache of custom effect infos with one entry. The file is then emptied, so a count of
  // 0 after the exit call can only come from a new read.
  ASSERT_EQ(maybe_get_custom_genotype_infos(), 1);
  write("q_config.text", "");

  free_all_for_exit();
  EXPECT_EQ(exit_calls,
            (std::vector<std::string>{"temp images", "lens flares", "glares", "film types",
                                      "glare mask", "long image", "circle tables", "gamma table",
                                      "mipmaps", "stamps"}));
  EXPECT_EQ(maybe_get_custom_genotype_infos(), 0);  // the cache was dropped and is read again

  // Caches that do not exist in this build are skipped.
  exit_caches = {};
  // Both sources of clean-up functions are now null, so free_all_for_exit has to test each pointer
  // before it calls it.
  install_driver_services(driver_services{});
  exit_calls.clear();
  free_all_for_exit();
  EXPECT_TRUE(exit_calls.empty());
}

TEST_F(EffectLoadTest, TablesNeedEveryBuilder) {
  tables_initialized_p = 0;
  // The missing builder is the second of the three. That not even the first one ran shows that all
  // are checked before any is called, so a failure leaves no half-built tables.
  table_builders.def_all_node_funs = nullptr;
  ErrorCapture errors;
  EXPECT_EQ(abort_code(init_tables_and_globals), 1);
  EXPECT_TRUE(errors.has(8, "init_tables_and_globals: def_all_node_funs is not installed."));
  EXPECT_EQ(tables_initialized_p, 0);
  EXPECT_TRUE(calls.empty());  // nothing built
}

// The initialized flag does not stop a second call: two calls log six entries. Callers that want
// the tables built once have to test the flag themselves.
TEST_F(EffectLoadTest, TablesAreRebuiltOnEveryCallAndTheReaderCompiles) {
  tables_initialized_p = 0;
  // Takes the compile sequence away, so the kernel found at the end shows that
  // init_tables_and_globals installed it.
  set_genotype_compile_fun(nullptr);
  init_tables_and_globals();
  init_tables_and_globals();
  EXPECT_EQ(calls, (std::vector<std::string>{"fill_dist_weight_table", "def_all_node_funs",
                                             "clear_temp_image_array", "fill_dist_weight_table",
                                             "def_all_node_funs", "clear_temp_image_array"}));
  EXPECT_EQ(tables_initialized_p, 1);
  // The compile sequence is installed: a compiled genotype has kernels.
  auto g = passtest::compile_text("(def_effect T (Source) dest = (+ Source 1))");
  ASSERT_TRUE(g);
  EXPECT_EQ(passtest::kernel_id(g->nodes[0].fun_ptr), 31);
}

// Lives at namespace scope because the service is a plain function pointer: its lambda cannot
// capture a local counter.
int setups = 0;
TEST_F(EffectLoadTest, RecompileWithUnchangedInputsKeepsKernelsAndIndices) {
  auto g = passtest::compile_text(
      "(def_effect T (Source) p = 0.5 b = (blur (+ Source p) 3) dest = (+ b (blur b 2)))");
  ASSERT_TRUE(g);
  // Copies kernels and image indices before recompiling, as the genotype is changed in place and
  // the old values could not be read afterwards.
  std::vector<node_line_fun> kernels;
  std::vector<int> indices;
  for (int i = 0; i < g->n_nodes; i++) {
    kernels.push_back(g->nodes[i].fun_ptr);
    indices.push_back(g->nodes[i].image_index);
  }
  driver_services s = {};
  s.set_genotype_pass_args_and_constant_values = [](genotype *) { setups++; };
  install_driver_services(s);
  // No selection is made in this test, so the links from parameters to nodes are set by hand;
  // without them the new value of p would not reach its node.
  set_param_node_ptrs(g.get());  // as when the effect was selected
  Param *p = get_param_by_name(g.get(), "p");
  p->values[0] = 0.75f;
  recompile_genotype(g.get(), 0);
  node *pn = passtest::find_node(g.get(), "p");
  // The changed value is passed on during recompilation: 0.75 * 4096 = 3072.
  EXPECT_EQ(pn->value[0], 3072);
  EXPECT_EQ(setups, 1);  // the set-up ran on the selected genotype
  for (int i = 0; i < g->n_nodes; i++) {
    EXPECT_EQ(g->nodes[i].fun_ptr, kernels[i]) << i;
    EXPECT_EQ(g->nodes[i].image_index, indices[i]) << i;
  }
  // Runs the other mode as well. The set-up service is called once more, and the image indices
  // must again come out the same.
  recompile_genotype(g.get(), 1);
  EXPECT_EQ(setups, 2);
  for (int i = 0; i < g->n_nodes; i++) EXPECT_EQ(g->nodes[i].image_index, indices[i]) << i;
  install_driver_services(driver_services{});
}

}  // namespace
