// The user-abort poll (the host is asked at most once per 20 ticks, only by
// the main thread; workers read the flag), the give-up exit, input element
// counts by name, input display names, element names and help pages.
#include "language/user_abort.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "language/elnum_ctx.h"
#include "language/nodestore.h"
#include "platform/threads.h"
#include "runtime/abort.h"
#include "runtime/runner.h"
#include "runtime/testing/testing.h"

namespace {

using vztest::ErrorCapture;

uint32_t fake_ticks = 0;
uint32_t fake_clock() { return fake_ticks; }

// What each worker of the last fork_processes read, and how many read.
std::atomic<int> worker_results[MP_MAX_THREADS];
std::atomic<int> workers_checked{0};

class UserAbortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_abort_poll_clock(fake_clock);
    clear_abort_requested();
    hoststub_set_check_abort(0);
    workers_checked = 0;
    for (auto &r : worker_results) r = -1;
  }
  void TearDown() override {
    set_abort_poll_clock(nullptr);
    hoststub_set_check_abort(0);
    clear_abort_requested();
  }
};

// Puts back the runner's abort poll and its worker count, and frees the
// workers a test started.
class ScopedWorkers {
 public:
  ScopedWorkers() : poll_(mp_abort_poll), threads_(NRiThread::m_nproc()) {}
  ~ScopedWorkers() {
    mp_abort_poll = poll_;
    mp_free();
    nri_set_thread_count(threads_);
  }
  ScopedWorkers(const ScopedWorkers &) = delete;
  ScopedWorkers &operator=(const ScopedWorkers &) = delete;

 private:
  void (*poll_)();
  int threads_;
};

TEST_F(UserAbortTest, TheHostIsAskedAtMostOncePerTwentyTicks) {
  struct Step {
    uint32_t ticks;
    int host_answer;
    int flag;  // what check_pointer_abort returns
  } steps[] = {
      {1000, 0, 0},  // the first call asks
      {1010, 1, 0},  // within 20 ticks: not asked
      {1020, 1, 0},  // exactly 20: not asked
      {1021, 1, 1},  // asked
      {2000, 0, 1},  // the flag stays set
  };
  for (const Step &s : steps) {
    fake_ticks = s.ticks;
    hoststub_set_check_abort(s.host_answer);
    EXPECT_EQ(check_pointer_abort(), s.flag) << s.ticks;
    EXPECT_EQ(abort_requested_p(), s.flag) << s.ticks;
  }
  clear_abort_requested();
  EXPECT_EQ(abort_requested_p(), 0);
}

TEST_F(UserAbortTest, AClockBehindTheLastPollAsksAgain) {
  fake_ticks = 0xFFFFFFFAu;
  EXPECT_EQ(check_pointer_abort(), 0);
  hoststub_set_check_abort(1);
  fake_ticks = 4;  // 10 ticks later across the wrap, but below the last reading
  EXPECT_EQ(check_pointer_abort(), 1);
}

int forked_check_abort() {
  if (!main_thread_p()) {
    int i = 0, n = 1;
    get_processor_info(&i, &n);
    worker_results[i] = check_pointer_abort();
    workers_checked++;
  }
  return 0;
}

TEST_F(UserAbortTest, WorkersOnlyReadTheFlag) {
  ScopedWorkers put_back;
  nri_set_thread_count(4);
  mp_init();
  fake_ticks = 100;
  EXPECT_EQ(check_pointer_abort(), 0);  // the main thread asked at tick 100

  hoststub_set_check_abort(1);
  fake_ticks = 500;  // a poll would be due, and the host would say yes
  fork_processes(forked_check_abort);
  EXPECT_EQ(workers_checked.load(), 3);
  for (int i = 1; i < 4; i++) EXPECT_EQ(worker_results[i].load(), 0) << i;
  EXPECT_EQ(abort_requested_p(), 0);  // no worker asked the host

  EXPECT_EQ(check_pointer_abort(), 1);  // the main thread does
  workers_checked = 0;
  fork_processes(forked_check_abort);
  for (int i = 1; i < 4; i++) EXPECT_EQ(worker_results[i].load(), 1) << i;
}

// Registered with the runner, the poll asks the host as a run starts, on
// the main thread, so the workers of that run already see the flag.
TEST_F(UserAbortTest, TheRunnerAsksAsEachRunStarts) {
  ScopedWorkers put_back;
  register_runner_abort_poll();
  ASSERT_NE(mp_abort_poll, nullptr);
  nri_set_thread_count(4);
  mp_init();
  fake_ticks = 100;
  EXPECT_EQ(check_pointer_abort(), 0);
  hoststub_set_check_abort(1);
  fake_ticks = 500;
  fork_processes(forked_check_abort);
  EXPECT_EQ(workers_checked.load(), 3);
  for (int i = 1; i < 4; i++) EXPECT_EQ(worker_results[i].load(), 1) << i;
  EXPECT_EQ(abort_requested_p(), 1);
}

TEST_F(UserAbortTest, ExitEffect) {
  {
    ErrorCapture errors;
    EXPECT_THROW(exit_effect("Flare file is damaged."), VerorudaZuradOzudazuru);
    EXPECT_EQ(errors.records(), (std::vector<vztest::ErrorRecord>{{8, "Flare file is damaged."}}));
  }
  for (const char *m : {(const char *)nullptr, ""}) {
    ErrorCapture errors;
    try {
      exit_effect(m);
      FAIL();
    } catch (const VerorudaZuradOzudazuru &e) {
      EXPECT_EQ(e.code, 1);
    }
    EXPECT_EQ(errors.count(), 0u);
  }
}

TEST_F(UserAbortTest, InputElementCountsByName) {
  genotype *g = new_genotype();
  g->input_names[1] = "Background";
  struct Case {
    const char *name;
    const char *plugin;
    int mask_color;
    int vlen;
  } cases[] = {
      {"Source2", "Q_Glow", 0, 4},      {"Background", "Q_Glow", 0, 4}, {"Back", "Q_X", 0, 4},
      {"SourceImage", "Q_X", 0, 4},     {"source", "Q_X", 0, 4},        {"Front", "Q_X", 0, 4},
      {"Foreground", "Q_X", 0, 4},      {"From", "Q_X", 0, 4},          {"To", "Q_X", 0, 4},
      {"Dummy", "Q_X", 0, 4},           {"EdgeGen", "Q_X", 0, 1},       {"ZBuffer", "Q_X", 0, 1},
      {"Matte", "Q_X", 0, 0},           {"Track", "Q_X", 0, 0},         {"Lens", "Q_X", 0, 0},
      {"Bumps", "Q_X", 0, 0},           {"Centers", "Q_X", 0, 0},       {"Match", "Q_X", 0, 0},
      {"Depth", "Q_X", 0, 0},           {"FromObj", "Q_X", 0, 0},       {"ToObj", "Q_X", 0, 0},
      {"Mirel_Mask", "BlurMotion", 0, 0}, {"Mirel_Mask", "Q_Blur", 0, 3}, {"Mask", "Q_X", 0, 0},
      {"Mask", "Q_X", 1, 3},            {"Matte2", "Q_X", 0, 4},        {"", "Q_X", 0, 4},
  };
  for (const Case &c : cases) {
    g->effect_flags = c.mask_color ? EFFECT_MASK_COLOR : 0;
    EXPECT_EQ(input_name_to_vlen(g, c.name, c.plugin), c.vlen) << c.name << " " << c.plugin;
  }
  g->input_names[1] = "Fore";
  EXPECT_EQ(input_name_to_vlen(g, "FromObj", "Q_X"), 4);
  EXPECT_EQ(input_name_to_vlen(g, "Mirel_Mask", nullptr), 3);
  free_genotype(g);
}

TEST_F(UserAbortTest, InputDisplayNames) {
  genotype *g = new_genotype();
  g->input_names[0] = "Front";
  Globals state;
  init_globals_members(&state);
  Globals *saved = current_globals;
  current_globals = &state;
  {
    ErrorCapture errors;
    EXPECT_STREQ(get_effect_input_image_name(0), "Source");
    EXPECT_TRUE(errors.has(7, "get_effect_input_image_name: Globals->effect_genotype is not set.\n"));
  }
  state.effect_genotype = g;
  state.effect_n_inputs = 1;
  EXPECT_STREQ(get_effect_input_image_name(0), "Front");
  EXPECT_STREQ(get_effect_input_image_name(1), "Source");
  state.effect_n_inputs = 2;
  EXPECT_STREQ(get_effect_input_image_name(1), "Source2");
  g->input_names[1] = "Matte";
  EXPECT_STREQ(get_effect_input_image_name(1), "Matte");
  EXPECT_STREQ(get_effect_input_image_name(7), "Source8");
  current_globals = saved;
  free_genotype(g);
}

TEST_F(UserAbortTest, ElementNames) {
  struct Case {
    int e, elnum;
    const char *name;
    bool reported;
  } cases[] = {
      {0, 1, "", false},       {0, 2, " X", false},    {1, 2, " Y", false},
      {0, 3, " Red", false},   {1, 3, " Green", false}, {2, 3, " Blue", false},
      {3, 4, " Blue", true},   {2, 2, " Y", true},      {-1, 3, " Blue", true},
      {0, 0, " Red", true},
  };
  for (const Case &c : cases) {
    ErrorCapture errors;
    char out[16] = "unset";
    set_elnum_name(out, c.e, c.elnum);
    EXPECT_STREQ(out, c.name) << c.e << " " << c.elnum;
    if (c.reported)
      EXPECT_TRUE(errors.has(7, "set_elnum_name: bad vars e " + std::to_string(c.e) + "  elnum " +
                                    std::to_string(c.elnum) + " \n"));
    else
      EXPECT_EQ(errors.count(), 0u);
  }
}

TEST_F(UserAbortTest, HelpPagePerEffect) {
  for (const char *shared : {"MathOps", "Layer", "LayerComp", "FieldTool", "EdgeRays", "EdgeRaysMsk",
                             "EdgeRaysMask", "BlurMotion", "BlurMotionMask", "BlurMotionCurves",
                             "BlurMoCurves"})
    EXPECT_EQ(plugin_has_doc_page_per_effect_p(shared), 0) << shared;
  for (const char *own : {"Glow", "Q_MathOps", "mathops", "Layers", ""})
    EXPECT_EQ(plugin_has_doc_page_per_effect_p(own), 1) << own;
}

}  // namespace
