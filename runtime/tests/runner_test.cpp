#include "runtime/runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/threads.h"
#include "runtime/abort.h"
#include "runtime/memory.h"
#include "runtime/testing/testing.h"

namespace {

// What each worker of the last run saw, by worker index.
struct WorkerView {
  int index, count;
  int forked, workers_running, main;
  int start[4], band[4];  // bands of the items in `sizes`
  pthread_t thread;
  int ran;
};
WorkerView view[MP_MAX_THREADS];
std::atomic<int> worker_calls{0};
const int sizes[4] = {10, 3, 0, 7};

int look_around() {
  int i = -1, w = -1;
  get_processor_info(&i, &w);
  EXPECT_GE(i, 0);
  EXPECT_LT(i, MP_MAX_THREADS);
  if (i < 0 || i >= MP_MAX_THREADS) return 0;
  WorkerView &v = view[i];
  v.index = i;
  v.count = w;
  v.forked = mp_forked_flag.load();
  v.workers_running = mp_workers_running_flag.load();
  v.main = main_thread_p();
  for (int k = 0; k < 4; k++) get_processor_chunk(sizes[k], &v.start[k], &v.band[k]);
  v.thread = pthread_self();
  v.ran = 1;
  EXPECT_EQ(mp_get_my_id(), i);
  worker_calls++;
  return 0;
}

void fresh_views() {
  memset(view, 0, sizeof view);
  worker_calls = 0;
}

// Starts the runner with n host threads.
void start_runner(int n) {
  nri_set_thread_count(n);
  mp_init();
}

}  // namespace

// Each test starts with the runner not initialised and leaves it so, with
// the thread count, the switch and the configuration reader as it found them.
class Runner : public ::testing::Test {
 protected:
  void SetUp() override {
    threads_ = NRiThread::m_nproc();
    enable_ = multi_process_enable.load();
    reader_ = mp_config_reader;
    poll_ = mp_abort_poll;
    mp_free();
  }
  void TearDown() override {
    mp_free();
    multi_process_enable = enable_;
    mp_config_reader = reader_;
    mp_abort_poll = poll_;
    nri_set_thread_count(threads_);
  }

 private:
  int threads_ = 1, enable_ = 1;
  void (*reader_)() = nullptr;
  void (*poll_)() = nullptr;
};

TEST_F(Runner, BandsOfFourWorkers) {
  start_runner(4);
  fresh_views();
  fork_processes(look_around);
  ASSERT_EQ(worker_calls.load(), 4);
  // Items 10, 3, 0 and 7 over four workers: (start, count) per worker.
  const int want[4][4][2] = {
      {{0, 2}, {0, 1}, {0, 0}, {0, 1}},
      {{2, 2}, {1, 1}, {0, 0}, {1, 1}},
      {{4, 2}, {2, 1}, {0, 0}, {2, 1}},
      {{6, 4}, {0, 0}, {0, 0}, {3, 4}},
  };
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(view[i].index, i);
    EXPECT_EQ(view[i].count, 4);
    EXPECT_EQ(view[i].forked, 1);
    EXPECT_EQ(view[i].workers_running, 1);
    EXPECT_EQ(view[i].main, i == 0 ? 1 : 0);
    for (int k = 0; k < 4; k++) {
      EXPECT_EQ(view[i].start[k], want[i][k][0]) << "worker " << i << " items " << sizes[k];
      EXPECT_EQ(view[i].band[k], want[i][k][1]) << "worker " << i << " items " << sizes[k];
    }
  }
  EXPECT_TRUE(pthread_equal(view[0].thread, pthread_self()));
  EXPECT_EQ(mp_forked_flag.load(), 0);
  EXPECT_EQ(mp_workers_running_flag.load(), 0);
}

TEST_F(Runner, OutsideARunTheBandIsEverything) {
  start_runner(4);
  int start = -1, count = -1;
  get_processor_chunk(7, &start, &count);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(count, 7);
  int i = -1, w = -1;
  get_processor_info(&i, &w);
  EXPECT_EQ(i, 0);
  EXPECT_EQ(w, 4);  // the host's thread count, also outside a run
  EXPECT_EQ(main_thread_p(), 1);
  EXPECT_EQ(mp_get_my_id(), 0);
  int other_main = -1, other_start = -1, other_count = -1;
  std::thread([&] {
    other_main = main_thread_p();
    get_processor_chunk(7, &other_start, &other_count);
  }).join();
  EXPECT_EQ(other_main, 1);
  EXPECT_EQ(other_start, 0);
  EXPECT_EQ(other_count, 7);
}

TEST_F(Runner, ForkBeforeInitRunsOnceOverEverything) {
  nri_set_thread_count(4);
  vztest::ErrorCapture errors;
  fresh_views();
  fork_processes(look_around);
  EXPECT_EQ(worker_calls.load(), 1);
  EXPECT_EQ(view[0].forked, 0);
  EXPECT_EQ(view[0].start[0], 0);
  EXPECT_EQ(view[0].band[0], 10);
  EXPECT_EQ(view[0].count, 1);  // the one inline call is the whole run
  ASSERT_EQ(errors.count(), 1u);
  EXPECT_TRUE(errors.has(8, "Trying to fork, but not initialized yet!"));
}

TEST_F(Runner, InlineWhenParallelWorkIsOff) {
  struct Case {
    const char *what;
    int threads, enable, switch_n;
  } cases[] = {
      {"multi_process_enable off", 4, 0, 4},
      {"one host thread", 1, 1, 4},
      {"runner switched off", 4, 1, 1},
  };
  for (const Case &c : cases) {
    start_runner(c.threads);
    multi_process_enable = c.enable;
    mp_set_ncpus(c.switch_n, 1);
    fresh_views();
    int runs = nri_fork_runs();
    fork_processes(look_around);
    EXPECT_EQ(nri_fork_runs(), runs) << c.what;
    EXPECT_EQ(worker_calls.load(), 1) << c.what;
    EXPECT_EQ(view[0].count, 1) << c.what;
    EXPECT_EQ(view[0].forked, 1) << c.what;
    EXPECT_EQ(view[0].workers_running, 0) << c.what;
    EXPECT_EQ(view[0].main, 1) << c.what;
    EXPECT_EQ(view[0].band[0], 10) << c.what;
    EXPECT_EQ(mp_get_ncpus(), 1) << c.what;
    EXPECT_EQ(mp_forked_flag.load(), 0) << c.what;
    multi_process_enable = 1;
    mp_set_ncpus(4, 1);
  }
}

TEST_F(Runner, SetNcpusSwitchesOnlyWhenApplied) {
  start_runner(6);
  EXPECT_EQ(mp_get_ncpus(), 6);
  mp_set_ncpus(1, 0);
  EXPECT_EQ(mp_get_ncpus(), 6);
  mp_set_ncpus(1, 1);
  EXPECT_EQ(mp_get_ncpus(), 1);
  mp_set_ncpus(2, 1);
  EXPECT_EQ(mp_get_ncpus(), 6);  // the number itself is not stored
}

namespace {
int nested_outer() {
  fork_processes(look_around);
  return 0;
}
}  // namespace

TEST_F(Runner, NestedCallDoesOnlyTheCallersBand) {
  start_runner(4);
  vztest::ErrorCapture errors;
  fresh_views();
  fork_processes(nested_outer);
  EXPECT_EQ(worker_calls.load(), 4);
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(view[i].ran, 1);
    EXPECT_EQ(view[i].forked, 1);
  }
  EXPECT_EQ(view[3].start[0], 6);
  EXPECT_EQ(view[3].band[0], 4);
  EXPECT_EQ(errors.count(), 4u);
  for (const std::string &t : errors.texts()) EXPECT_EQ(t, "Calling fork_processes() while forked");
  EXPECT_EQ(errors.records()[0].level, 8);
}

namespace {
int add_five() {
  set_proc_temp_sum(5);
  return 0;
}
int add_big() {
  int i, w;
  get_processor_info(&i, &w);
  set_proc_temp_sum(i == 0 ? 2147483647 : 1);
  return 0;
}
}  // namespace

TEST_F(Runner, PerWorkerSums) {
  start_runner(4);
  clear_proc_temp_sums();
  fork_processes(add_five);
  EXPECT_EQ(get_proc_total_sum(), 20);
  clear_proc_temp_sums();
  EXPECT_EQ(get_proc_total_sum(), 0);
  fork_processes(add_big);  // the total wraps
  EXPECT_EQ(get_proc_total_sum(), (int)(2147483647u + 3u));
  EXPECT_EQ(set_proc_temp_sum(-9), -9);  // outside a run: slot 0
  EXPECT_EQ(get_proc_total_sum(), -9 + 3);
}

TEST_F(Runner, MemsetAndMemcpyStartThreadsFrom1024Bytes) {
  start_runner(4);
  for (unsigned len : {0u, 1u, 1023u, 1024u, 1025u, 4099u, 100000u}) {
    std::vector<unsigned char> buf(len + 16, 0xEE), src(len + 16), dst(len + 16, 0xEE);
    for (size_t k = 0; k < src.size(); k++) src[k] = (unsigned char)(k * 7 + 1);
    int runs = nri_fork_runs();
    mp_memset_fun(buf.data() + 8, 0x5A, len);
    mp_memcpy_fun(dst.data() + 8, src.data() + 8, len);
    EXPECT_EQ(nri_fork_runs(), runs + (len >= 1024 ? 2 : 0)) << len;
    for (size_t k = 0; k < buf.size(); k++) {
      bool inside = k >= 8 && k < 8 + len;
      ASSERT_EQ(buf[k], inside ? 0x5A : 0xEE) << len << " at " << k;
      ASSERT_EQ(dst[k], inside ? src[k] : 0xEE) << len << " at " << k;
    }
  }
}

namespace {
// A job: each item gets a value that depends only on the item, and the
// per-worker sums add up the values.
const int N_ITEMS = 1001;
int job_out[N_ITEMS];
int forked_fill_job() {
  int start, count;
  get_processor_chunk(N_ITEMS, &start, &count);
  int sum = 0;
  for (int k = start; k < start + count; k++) {
    unsigned h = (unsigned)k * 2654435761u;
    job_out[k] = (int)(h ^ (h >> 13));
    sum += job_out[k] & 0xffff;
  }
  set_proc_temp_sum(sum);
  return 0;
}
}  // namespace

TEST_F(Runner, SameResultsAtAnyWorkerCount) {
  mp_init();
  std::vector<int> first;
  int first_sum = 0;
  for (int n : {1, 2, 3, 8}) {
    nri_set_thread_count(n);
    memset(job_out, 0, sizeof job_out);
    clear_proc_temp_sums();
    fork_processes(forked_fill_job);
    std::vector<int> out(job_out, job_out + N_ITEMS);
    if (first.empty()) {
      first = out;
      first_sum = get_proc_total_sum();
      EXPECT_NE(first_sum, 0);
    } else {
      EXPECT_EQ(out, first) << n << " workers";
      EXPECT_EQ(get_proc_total_sum(), first_sum) << n << " workers";
    }
  }
}

namespace {
std::atomic<int> bands_done{0};
int abort_code_for_worker_two = -100;
int forked_abort_on_two() {
  int i, w;
  get_processor_info(&i, &w);
  if (i == 2) abort_to_top_level_cxx(abort_code_for_worker_two);
  bands_done++;
  return 0;
}
int forked_throw_other() {
  int i, w;
  get_processor_info(&i, &w);
  if (i == 1) throw std::runtime_error("not an abort");
  bands_done++;
  return 0;
}
}  // namespace

namespace {
// The abort poll of the next tests: counts its calls and where they came from.
std::atomic<int> polls{0};
std::atomic<int> polls_off_the_calling_thread{0};
pthread_t calling_thread;
void counting_poll() {
  polls++;
  if (!pthread_equal(pthread_self(), calling_thread)) polls_off_the_calling_thread++;
}
// Worker 0 returns as soon as every worker has entered the run; the others
// stay until the calling thread has polled `polls_to_wait_for`
// times (or ten seconds have passed).
int polls_to_wait_for = 0;
std::atomic<int> workers_in{0};
std::atomic<int> workers_out{0};
int forked_wait_for_polls() {
  int i = 0, w = 1;
  get_processor_info(&i, &w);
  workers_in++;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  if (i == 0) {
    while (workers_in.load() < w && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } else {
    while (polls.load() < polls_to_wait_for && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  workers_out++;
  return 0;
}
// The same, but the calling thread's band ends at once, most likely before
// the other workers have entered the run.
int forked_caller_leaves_first() {
  int i = 0, w = 1;
  get_processor_info(&i, &w);
  if (i == 0) return 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (polls.load() < polls_to_wait_for && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  workers_out++;
  return 0;
}
}  // namespace

// The calling thread asks the abort poll as a run starts, and again and
// again while it waits for workers whose bands run long after its own; the
// workers never call it.
TEST_F(Runner, TheCallingThreadPollsWhileOtherWorkersRun) {
  start_runner(4);
  calling_thread = pthread_self();
  polls = 0;
  polls_off_the_calling_thread = 0;
  mp_abort_poll = counting_poll;
  fresh_views();
  fork_processes(look_around);
  EXPECT_EQ(worker_calls.load(), 4);
  EXPECT_GE(polls.load(), 1);
  polls = 0;
  polls_to_wait_for = 4;
  workers_in = 0;
  workers_out = 0;
  fork_processes(forked_wait_for_polls);
  EXPECT_EQ(workers_out.load(), 4);
  EXPECT_GE(polls.load(), 4);
  EXPECT_EQ(polls_off_the_calling_thread.load(), 0);
  // A band done before the others have even started still polls for them
  // (the pause lets the idle workers fall asleep, so they enter late).
  polls = 0;
  workers_out = 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  fork_processes(forked_caller_leaves_first);
  EXPECT_EQ(workers_out.load(), 3);
  EXPECT_GE(polls.load(), 4);
  EXPECT_EQ(polls_off_the_calling_thread.load(), 0);
  // A run started inside one of the host's own runs, whose entries the host
  // then calls one after another on this thread, ends too: the calling
  // entry stops waiting for workers that cannot start before it returns.
  bands_done = 0;
  NRiThread::m_fork(
      [](NRiThread *t, void *) {
        if (t->m_index == 0) fork_processes([] { return bands_done++, 0; });
      },
      nullptr);
  EXPECT_EQ(bands_done.load(), 4);
  EXPECT_EQ(polls_off_the_calling_thread.load(), 0);
  // Without a poll the run waits as before.
  mp_abort_poll = nullptr;
  polls = 0;
  polls_to_wait_for = 0;
  workers_in = 0;
  workers_out = 0;
  fork_processes(forked_wait_for_polls);
  EXPECT_EQ(workers_out.load(), 4);
  EXPECT_EQ(polls.load(), 0);
}

TEST_F(Runner, WorkerAbortIsRaisedAfterTheJoin) {
  start_runner(4);
  for (int code : {-100, 1}) {
    abort_code_for_worker_two = code;
    bands_done = 0;
    int caught = 0;
    try {
      fork_processes(forked_abort_on_two);
    } catch (const VerorudaZuradOzudazuru &e) {
      caught = e.code;
    }
    EXPECT_EQ(caught, code);
    EXPECT_EQ(bands_done.load(), 3);  // the other workers finished their bands
    EXPECT_EQ(mp_forked_flag.load(), 0);
    EXPECT_EQ(mp_workers_running_flag.load(), 0);
  }
  // The next run starts clean.
  fresh_views();
  fork_processes(look_around);
  EXPECT_EQ(worker_calls.load(), 4);
}

TEST_F(Runner, OtherExceptionsReachTheCallerWithFlagsCleared) {
  start_runner(4);
  bands_done = 0;
  EXPECT_THROW(fork_processes(forked_throw_other), std::runtime_error);
  EXPECT_EQ(bands_done.load(), 3);
  EXPECT_EQ(mp_forked_flag.load(), 0);
  EXPECT_EQ(mp_workers_running_flag.load(), 0);
}

namespace {
int inline_abort() {
  EXPECT_EQ(mp_forked_flag.load(), 1);
  abort_to_top_level_cxx(1);
}
}  // namespace

TEST_F(Runner, InlineAbortClearsTheForkedFlag) {
  start_runner(4);
  multi_process_enable = 0;
  int caught = 0;
  try {
    fork_processes(inline_abort);
  } catch (const VerorudaZuradOzudazuru &e) {
    caught = e.code;
  }
  EXPECT_EQ(caught, 1);
  EXPECT_EQ(mp_forked_flag.load(), 0);
  EXPECT_EQ(mp_workers_running_flag.load(), 0);
}

namespace {
int forked_allocate() {
  for (int k = 0; k < 50; k++) free_check_fun(malloc_check_fun(64, 0, 0), 0, 0);
  return 0;
}
}  // namespace

TEST_F(Runner, OutOfMemoryInAWorkerLeavesNoLockHeld) {
  start_runner(4);
  vztest::ErrorCapture errors;
  memory_fail_system_alloc_after(30);
  int caught = 0;
  try {
    fork_processes(forked_allocate);
  } catch (const VerorudaZuradOzudazuru &e) {
    caught = e.code;
  }
  EXPECT_EQ(caught, -100);
  EXPECT_TRUE(errors.has(8, "Vazadara ran out of memory trying to allocate 64 bytes.\nNot enough memory.\n"));
  // Every worker allocates again; a lock left held would stop this run.
  memory_fail_system_alloc_after(-1);
  fork_processes(forked_allocate);
  EXPECT_EQ(mp_workers_running_flag.load(), 0);
}

namespace {
int reader_calls = 0;
void counting_reader() {
  reader_calls++;
  EXPECT_EQ(mp_get_ncpus(), 4);  // asking while reading does not read again
  multi_process_enable = 0;
}
}  // namespace

TEST_F(Runner, InitReadsTheConfigurationOnce) {
  reader_calls = 0;
  nri_set_thread_count(4);
  mp_config_reader = counting_reader;
  EXPECT_EQ(mp_get_ncpus(), 1);  // lazy initialisation read "multi_process_enable: 0"
  mp_init();
  mp_init();
  EXPECT_EQ(reader_calls, 1);
  multi_process_enable = 1;
  mp_free();
  mp_init();  // initialises again after mp_free
  EXPECT_EQ(reader_calls, 2);
  mp_config_reader = nullptr;
}

// Claimed pieces cover every item exactly once, in pieces of the grain,
// at any worker count, inline and outside a run too; a worker that stalls
// leaves its share to the others.
mp_claims claims;
std::vector<std::atomic<int>> *taken = nullptr;
int claim_items = 0, claim_grain = 1;
std::atomic<int> claim_errors{0};

int claim_all() {
  int start = 0, count = 0, i = 0, w = 1;
  get_processor_info(&i, &w);
  if (i == 1 && w > 1) std::this_thread::sleep_for(std::chrono::milliseconds(30));  // a slow core
  while (claim_processor_chunk(&claims, claim_items, claim_grain, &start, &count)) {
    if (count < 1 || count > claim_grain || start % claim_grain != 0 || start + count > claim_items) claim_errors++;
    for (int k = start; k < start + count; k++) (*taken)[(size_t)k]++;
  }
  return 0;
}

TEST_F(Runner, ClaimedPiecesCoverEveryItemOnce) {
  struct Case {
    int threads, items, grain;
    bool enabled;
  };
  const Case cases[] = {{4, 1000, 7, true}, {4, 3, 5, true}, {8, 0, 4, true}, {3, 64, 0, true}, {4, 50, 4, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.items << " items, grain " << c.grain);
    start_runner(c.threads);
    multi_process_enable.store(c.enabled ? 1 : 0);
    std::vector<std::atomic<int>> seen((size_t)c.items);
    taken = &seen;
    claim_items = c.items;
    claim_grain = c.grain < 1 ? 1 : c.grain;
    claim_errors = 0;
    mp_claims_reset(&claims);
    fork_processes(claim_all);
    for (int k = 0; k < c.items; k++) ASSERT_EQ(seen[(size_t)k].load(), 1) << "item " << k;
    EXPECT_EQ(claim_errors.load(), 0);
    // All taken: asking again gives nothing, however often.
    int start = -1, count = -1;
    for (int k = 0; k < 3; k++) EXPECT_FALSE(claim_processor_chunk(&claims, c.items, c.grain, &start, &count));
    // The next run counts afresh without being told.
    fork_processes(claim_all);
    for (int k = 0; k < c.items; k++) ASSERT_EQ(seen[(size_t)k].load(), 2) << "item " << k << ", second run";
    EXPECT_EQ(claim_errors.load(), 0);
    taken = nullptr;
    mp_free();
  }
  // Outside a run the caller takes the pieces in order.
  mp_claims_reset(&claims);
  int start = -1, count = -1, got = 0;
  while (claim_processor_chunk(&claims, 10, 4, &start, &count)) {
    EXPECT_EQ(start, got);
    got += count;
  }
  EXPECT_EQ(got, 10);
}

TEST_F(Runner, ClaimGrainGivesEachWorkerSeveralPieces) {
  start_runner(8);
  EXPECT_EQ(mp_claim_grain(1556, 1), 25);  // 64 pieces of 25 rows (the last of 6)
  EXPECT_EQ(mp_claim_grain(10, 4), 4);     // never below the smallest piece asked
  EXPECT_EQ(mp_claim_grain(0, 0), 1);
}

TEST_F(Runner, NullPointersAreReported) {
  start_runner(4);
  vztest::ErrorCapture errors;
  int i = -1, w = -1;
  get_processor_info(&i, nullptr);
  EXPECT_EQ(i, 0);
  get_processor_info(nullptr, &w);
  EXPECT_EQ(w, 4);
  get_processor_chunk(5, nullptr, &w);
  EXPECT_FALSE(claim_processor_chunk(nullptr, 5, 1, &i, &w));
  EXPECT_TRUE(errors.has(8, "Error: NULL n_procs ptr in get_processor_info"));
  EXPECT_TRUE(errors.has(8, "Error: NULL proc index ptr in get_processor_info"));
  EXPECT_TRUE(errors.has(8, "Error: NULL band ptr in get_processor_chunk"));
  EXPECT_TRUE(errors.has(8, "Error: NULL ptr in claim_processor_chunk"));
  EXPECT_EQ(errors.count(), 4u);
}
