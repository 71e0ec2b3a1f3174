/*
 * Exercises the worker pool behind NRiThread: how its worker count is chosen, which thread runs
 * each index, and how runs cope with exceptions, nesting, concurrent callers and a forked child.
 * Most tests set a count, pass a small entry function to m_fork, and read the shared counters or
 * the seen table once it returns, when every worker is done. The count and the pool threads
 * outlast a test, so tests that depend on a count set it first.
 */
#include "platform/threads.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "runtime/testing/scratch.h"

namespace {

// What each worker index saw in the last run.
struct Seen {
  // Only the call counts are atomic. Within a run each index writes its own slots of the other
  // arrays, and the join in m_fork makes those writes visible to the caller.
  std::atomic<int> calls[NRI_MAX_THREADS];
  pthread_t thread[NRI_MAX_THREADS];
  int first_int[NRI_MAX_THREADS];
  // Resets the counts alone; the other arrays keep values from earlier runs, so read them only for
  // indexes that took part.
  void clear() {
    for (auto &c : calls) c = 0;
  }
};
Seen seen;

void record(NRiThread *t, void *arg) {
  int i;
  memcpy(&i, t, sizeof i);  // the first int field is the index
  // A failed ASSERT returns from this function, which keeps a bad index from writing outside the
  // arrays.
  ASSERT_GE(i, 0);
  ASSERT_LT(i, NRI_MAX_THREADS);
  seen.calls[i]++;
  seen.thread[i] = pthread_self();
  seen.first_int[i] = t->m_index;
  if (arg) static_cast<std::atomic<int> *>(arg)->fetch_add(1);
}

}  // namespace

TEST(Threads, CountFromText) {
  // Text without a leading number gives the fallback 5, while a number out of range is clamped:
  // "-3" becomes 1 and "33" becomes 32. strtol skips the space in " 7", stops at the x in "8x",
  // and saturates on the twenty-digit value, which then clamps to 32.
  struct Case {
    const char *text;
    int want;
  } cases[] = {
      {nullptr, 5}, {"", 5},  {"abc", 5}, {"4", 4},   {"0", 1},    {"-3", 1},
      {"33", 32},   {"32", 32}, {"1", 1}, {" 7", 7}, {"8x", 8}, {"99999999999999999999", 32},
  };
  for (const Case &c : cases)
    EXPECT_EQ(nri_thread_count_from_text(c.text, 5), c.want) << (c.text ? c.text : "(null)");
}

TEST(Threads, SetterClamps) {
  EXPECT_EQ(nri_set_thread_count(0), 1);
  EXPECT_EQ(NRiThread::m_nproc(), 1);
  EXPECT_EQ(nri_set_thread_count(100), 32);
  EXPECT_EQ(NRiThread::m_nproc(), 32);
  EXPECT_EQ(nri_set_thread_count(4), 4);
  EXPECT_EQ(NRiThread::m_nproc(), 4);
}

namespace {

// The worker count a new process starts from, with VAZADARA_THREADS as given
// (nullopt: unset). The count is read once per process, so it is asked of a
// new process of this program that runs only the case printing it; -1 when
// that fails.
int start_count(std::optional<std::string> threads) {
  char self[PATH_MAX];
  // readlink adds no terminator, so one byte is held back for it.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return -1;
  self[n] = '\0';
  int fd[2];
  if (pipe(fd) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    if (threads)
      setenv("VAZADARA_THREADS", threads->c_str(), 1);
    else
      unsetenv("VAZADARA_THREADS");
    dup2(fd[1], 1);
    close(fd[0]);
    close(fd[1]);
    execl(self, self, "--gtest_filter=ThreadsStart.DISABLED_PrintsTheCount",
          "--gtest_also_run_disabled_tests", (char *)nullptr);
    // Reached only if execl fails; the nonzero status makes start_count return -1.
    _exit(127);
  }
  // While the parent still held this write end, the read loop below would never see end of file.
  // Reading to the end before waitpid also keeps the child from blocking on a full pipe.
  close(fd[1]);
  std::string out;
  char buf[512];
  for (ssize_t k; (k = read(fd[0], buf, sizeof buf)) > 0;) out.append(buf, (size_t)k);
  close(fd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // The test framework prints lines of its own, so the marker is searched for; the number starts
  // 12 characters on, just past it.
  size_t at = out.find("start count ");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || at == std::string::npos) return -1;
  return atoi(out.c_str() + at + 12);
}

}  // namespace

// Run only by start_count, in a process of its own.
TEST(ThreadsStart, DISABLED_PrintsTheCount) { printf("start count %d\n", NRiThread::m_nproc()); }

TEST(Threads, CountFromEnvironment) {
  EXPECT_EQ(start_count("3"), 3);
  EXPECT_EQ(start_count("40"), 32);
}

TEST(Threads, DefaultCountIsHardwareClamped) {
  unsigned hw = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the number is unknown, which counts as one worker.
  int want = hw < 1 ? 1 : hw > 32 ? 32 : (int)hw;
  EXPECT_EQ(start_count(std::nullopt), want);
  EXPECT_EQ(start_count("many"), want);
}

TEST(Threads, EveryIndexOnceWorkerZeroOnCaller) {
  for (int n : {1, 2, 5, 32}) {
    nri_set_thread_count(n);
    seen.clear();
    std::atomic<int> total{0};
    NRiThread::m_fork(record, &total);
    EXPECT_EQ(total.load(), n);
    // Goes past n to show that pool threads left from larger runs stay out: with n = 2, indexes 0
    // and 1 expect one call and the rest none.
    for (int i = 0; i < NRI_MAX_THREADS; i++) {
      EXPECT_EQ(seen.calls[i].load(), i < n ? 1 : 0) << "n " << n << " index " << i;
      if (i < n) {
        EXPECT_EQ(seen.first_int[i], i);
      }
    }
    EXPECT_TRUE(pthread_equal(seen.thread[0], pthread_self()));
    for (int i = 1; i < n; i++) {
      EXPECT_FALSE(pthread_equal(seen.thread[i], pthread_self()));
      for (int j = 0; j < i; j++) EXPECT_FALSE(pthread_equal(seen.thread[i], seen.thread[j]));
    }
  }
}

TEST(Threads, IndexKeepsItsThreadAcrossRuns) {
  nri_set_thread_count(6);
  NRiThread::m_fork(record, nullptr);
  // Copied because each later run overwrites seen.thread.
  pthread_t first[6];
  memcpy(first, seen.thread, sizeof first);
  for (int run = 0; run < 5; run++) {
    NRiThread::m_fork(record, nullptr);
    for (int i = 0; i < 6; i++) EXPECT_TRUE(pthread_equal(first[i], seen.thread[i]));
  }
}

namespace {
std::atomic<int> finished{0};
void throw_on_two(NRiThread *t, void *) {
  // Two workers throw different types in the same run. Only the first one recorded is rethrown,
  // and either may win, so the test accepts both.
  if (t->m_index == 2) throw std::runtime_error("worker two");
  if (t->m_index == 3) throw 7;
  finished++;
}
}  // namespace

TEST(Threads, WorkerExceptionReachesCallerAfterJoin) {
  nri_set_thread_count(6);
  finished = 0;
  int caught = 0;
  try {
    NRiThread::m_fork(throw_on_two, nullptr);
  } catch (const std::runtime_error &e) {
    caught = 1;
    EXPECT_STREQ(e.what(), "worker two");
  } catch (int v) {
    caught = 2;
    EXPECT_EQ(v, 7);
  }
  EXPECT_NE(caught, 0);
  // Six workers less the two that throw.
  EXPECT_EQ(finished.load(), 4);  // every other worker ran to its end
  // The pool is still whole.
  seen.clear();
  NRiThread::m_fork(record, nullptr);
  for (int i = 0; i < 6; i++) EXPECT_EQ(seen.calls[i].load(), 1);
}

namespace {
std::atomic<int> inner_calls{0};
void inner(NRiThread *t, void *arg) {
  inner_calls++;
  EXPECT_TRUE(pthread_equal(pthread_self(), *static_cast<pthread_t *>(arg)));
  (void)t;
}
// Only index 1, a pool thread, forks again. The nested run must stay on that thread, so its id is
// handed to inner for comparison.
void outer(NRiThread *t, void *) {
  if (t->m_index != 1) return;
  pthread_t me = pthread_self();
  NRiThread::m_fork(inner, &me);
}
}  // namespace

TEST(Threads, CallFromInsideAWorkerRunsEveryIndexInTurn) {
  nri_set_thread_count(4);
  inner_calls = 0;
  NRiThread::m_fork(outer, nullptr);
  EXPECT_EQ(inner_calls.load(), 4);
}

TEST(Threads, CallersFromTwoThreadsAreServedInTurn) {
  nri_set_thread_count(4);
  std::atomic<int> a{0}, b{0};
  auto many = [](std::atomic<int> *counter) {
    for (int k = 0; k < 200; k++) NRiThread::m_fork(record, counter);
  };
  std::thread t1(many, &a), t2(many, &b);
  t1.join();
  t2.join();
  // Each caller makes 200 runs of 4 workers; a lost or mixed-up run would change one of the sums.
  EXPECT_EQ(a.load(), 800);
  EXPECT_EQ(b.load(), 800);
}

TEST(Threads, ChildProcessGetsItsOwnPool) {
  nri_set_thread_count(4);
  NRiThread::m_fork(record, nullptr);  // the parent's pool threads exist now
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // Only the forking thread exists in the child, so m_fork must build a new pool there. _exit
  // reports the result without running the parent's exit handlers a second time.
  if (pid == 0) {
    std::atomic<int> total{0};
    NRiThread::m_fork(record, &total);
    _exit(total.load() == 4 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Threads, RunsAreCounted) {
  nri_set_thread_count(2);
  // The counter covers the whole process, so the test compares a difference.
  int before = nri_fork_runs();
  NRiThread::m_fork(record, nullptr);
  NRiThread::m_fork(record, nullptr);
  EXPECT_EQ(nri_fork_runs(), before + 2);
}
