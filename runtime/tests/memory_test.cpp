// Checked memory: the out-of-memory policy, the host and system allocator
// routes, misuse inside parallel runs, and the memory lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "runtime/runtime.h"
#include "runtime/testing/testing.h"

using vztest::ErrorCapture;
using vztest::ErrorRecord;
using vztest::ScopedRunnerFlags;
using vztest::ScratchConfigDir;

namespace {
// The %ld is filled in by with_size. The second text belongs to big blocks that the host allocator
// refused; big blocks taken from the system allocator during a run use the first.
const char *const kOomText = "Vazadara ran out of memory trying to allocate %ld bytes.\nNot enough memory.\n";
const char *const kOomImagesText =
    "Vazadara ran out of memory trying to allocate %ld bytes for images.\nNot enough memory.\n";

std::string with_size(const char *text, long size) {
  // Either text with the longest possible number fits in 200 characters.
  char buf[200];
  snprintf(buf, sizeof buf, text, size);
  return buf;
}

// Runs f and returns the abort code it unwound with, or 0 when it returned.
template <class F>
int abort_code_of(F f) {
  try {
    // Only the abort type is caught, so any other exception reaches the test framework and fails
    // the test.
    f();
  } catch (const VerorudaZuradOzudazuru &e) {
    return e.code;
  }
  return 0;
}
}  // namespace

TEST(Memory, ZeroSizeGivesNullWithoutReport) {
  ErrorCapture errors;
  // Earlier tests may have raised the stub's counters, so they are compared with a value taken
  // beforehand.
  int host_calls = hoststub_shake_malloc_calls();
  EXPECT_EQ(malloc_check_fun(0, 0, 0), nullptr);
  EXPECT_EQ(malloc_big_check_fun(0), nullptr);
  EXPECT_EQ(hoststub_shake_malloc_calls(), host_calls);
  EXPECT_EQ(errors.count(), 0u);
}

TEST(Memory, NullFreesDoNothing) {
  ErrorCapture errors;
  int host_frees = hoststub_shake_free_calls();
  free_check_fun(nullptr, 0, 0);
  free_big_check_fun(nullptr);
  EXPECT_EQ(hoststub_shake_free_calls(), host_frees);
  EXPECT_EQ(errors.count(), 0u);
}

TEST(Memory, NullBigFreeInsideRunStillReportsMisuse) {
  ErrorCapture errors;
  // The first flag alone marks the run as forked. The misuse check has to come before the null
  // check, otherwise this call would return silently.
  ScopedRunnerFlags run(true, false);
  free_big_check_fun(nullptr);
  EXPECT_EQ(errors.records(),
            (std::vector<ErrorRecord>{{7, "internal err: calling free_big_check() while forked.\n"}}));
}

TEST(Memory, OrdinaryBlockIsUsable) {
  char *p = (char *)malloc_check_fun(1000, 0, 0);
  ASSERT_NE(p, nullptr);
  memset(p, 0x5a, 1000);
  EXPECT_EQ(p[999], 0x5a);
  free_check_fun(p, 0, 0);
}

// Injected system-allocator failures: the report text, the log line and the
// abort code.
TEST(Memory, FailedSystemAllocationReportsAndAbortsWithMinus100) {
  // The error log goes to the configuration folder, so the scratch one must be in place before the
  // failure.
  ScratchConfigDir dir;
  ErrorCapture errors;
  // The argument is the number of allocations that still succeed before the one that fails, so 0
  // hits the very next one.
  memory_fail_system_alloc_after(0);
  EXPECT_EQ(abort_code_of([] { malloc_check_fun(1000, 0, 0); }), -100);
  EXPECT_EQ(errors.records(), (std::vector<ErrorRecord>{{8, with_size(kOomText, 1000)}}));
  std::string log = dir.read_file("q_error_log.txt").value_or("");
  // The search starts at the colon, so whatever the log writes in front of the message does not
  // matter.
  EXPECT_NE(log.find(": Vazadara ran out of memory trying to allocate 1000 bytes.\nNot enough memory.\n"),
            std::string::npos)
      << log;
  // The hook fails once; the next allocation works again.
  void *p = malloc_check_fun(16, 0, 0);
  EXPECT_NE(p, nullptr);
  free_check_fun(p, 0, 0);
}

TEST(Memory, FailAfterCountsSuccessfulAllocations) {
  ErrorCapture errors;
  memory_fail_system_alloc_after(2);
  void *a = malloc_check_fun(8, 0, 0);
  void *b = malloc_check_fun(8, 0, 0);
  // The first two allocations use up the count of 2 and this third one fails. Its different size
  // shows in the report which call it was.
  EXPECT_EQ(abort_code_of([] { malloc_check_fun(24, 0, 0); }), -100);
  EXPECT_EQ(errors.records(), (std::vector<ErrorRecord>{{8, with_size(kOomText, 24)}}));
  free_check_fun(a, 0, 0);
  free_check_fun(b, 0, 0);
}

// Both routes treat a negative size as a failed allocation, each with its own text, and print the
// size with its sign.
TEST(Memory, NegativeSizeCountsAsExhaustedMemory) {
  ErrorCapture errors;
  EXPECT_EQ(abort_code_of([] { malloc_check_fun(-5, 0, 0); }), -100);
  EXPECT_EQ(abort_code_of([] { malloc_big_check_fun(-7); }), -100);
  EXPECT_EQ(errors.records(), (std::vector<ErrorRecord>{{8, with_size(kOomText, -5)},
                                                        {8, with_size(kOomImagesText, -7)}}));
}

TEST(Memory, BigBlocksUseHostAllocatorOutsideRuns) {
  ErrorCapture errors;
  int mallocs = hoststub_shake_malloc_calls(), frees = hoststub_shake_free_calls();
  char *p = (char *)malloc_big_check_fun(4096);
  ASSERT_NE(p, nullptr);
  memset(p, 1, 4096);
  EXPECT_EQ(hoststub_shake_malloc_calls(), mallocs + 1);
  free_big_check_fun(p);
  EXPECT_EQ(hoststub_shake_free_calls(), frees + 1);
  EXPECT_EQ(errors.count(), 0u);
}

TEST(Memory, FailedHostAllocationReportsForImages) {
  ErrorCapture errors;
  hoststub_fail_shake_malloc_after(0);
  EXPECT_EQ(abort_code_of([] { malloc_big_check_fun(123456); }), -100);
  EXPECT_EQ(errors.records(), (std::vector<ErrorRecord>{{8, with_size(kOomImagesText, 123456)}}));
  // Passing -1 leaves no failure pending for later tests.
  hoststub_fail_shake_malloc_after(-1);
}

TEST(Memory, BigBlocksInsideRunComeFromSystemWithReport) {
  ErrorCapture errors;
  int mallocs = hoststub_shake_malloc_calls(), frees = hoststub_shake_free_calls();
  {
    // The block is allocated and freed inside the scope, so both calls see the same run state and
    // the same allocator. The host counters checked afterwards must not have moved.
    ScopedRunnerFlags run(true, false);
    char *p = (char *)malloc_big_check_fun(64);
    ASSERT_NE(p, nullptr);
    memset(p, 2, 64);
    free_big_check_fun(p);  // a system block goes back to the system allocator
  }
  EXPECT_EQ(hoststub_shake_malloc_calls(), mallocs);
  EXPECT_EQ(hoststub_shake_free_calls(), frees);
  EXPECT_EQ(errors.records(),
            (std::vector<ErrorRecord>{{7, "internal err: calling malloc_big_check(64) while forked.\n"},
                                      {7, "internal err: calling free_big_check() while forked.\n"}}));
}

TEST(Memory, FailedBigAllocationInsideRunReportsPlainText) {
  ErrorCapture errors;
  ScopedRunnerFlags run(true, true);
  memory_fail_system_alloc_after(0);
  EXPECT_EQ(abort_code_of([] { malloc_big_check_fun(2048); }), -100);
  // The misuse report comes first at level 7, then the fatal one at level 8, which lacks the words
  // "for images" because the system allocator failed.
  EXPECT_EQ(errors.records(),
            (std::vector<ErrorRecord>{{7, "internal err: calling malloc_big_check(2048) while forked.\n"},
                                      {8, with_size(kOomText, 2048)}}));
}

TEST(Memory, CopyStringHasRoomForExtra) {
  char *p = malloc_copy_string_func("hello", 10, 0, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p, "hello");
  // 5 + 10 + 1 bytes: appending ten more characters fits (ASan checks it).
  strcat(p, "0123456789");
  EXPECT_STREQ(p, "hello0123456789");
  free_check_fun(p, 0, 0);

  char *q = malloc_copy_string_func("", 0, 0, 0);
  EXPECT_STREQ(q, "");
  free_check_fun(q, 0, 0);
  // Taken as it is, -3 would leave 3 - 3 + 1 = 1 byte for a string that needs four.
  char *r = malloc_copy_string_func("abc", -3, 0, 0);  // a negative extra counts as none
  EXPECT_STREQ(r, "abc");
  free_check_fun(r, 0, 0);
}

TEST(Memory, CopyStringFailureAborts) {
  ErrorCapture errors;
  memory_fail_system_alloc_after(0);
  EXPECT_EQ(abort_code_of([] { malloc_copy_string_func("abcde", 10, 0, 0); }), -100);
  // The reported size is the whole request: 5 characters, 10 extra and the terminator make 16.
  EXPECT_EQ(errors.records(), (std::vector<ErrorRecord>{{8, with_size(kOomText, 16)}}));
}

TEST(Memory, ReallocIsPlainSystemRealloc) {
  ErrorCapture errors;
  char *p = (char *)realloc_check_fun(nullptr, 0, 8);
  ASSERT_NE(p, nullptr);
  memcpy(p, "abcdefg", 8);
  // Growing may move the block, so p must be replaced by the result; the old contents move with
  // it.
  p = (char *)realloc_check_fun(p, 0, 100000);
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p, "abcdefg");
  // A size no allocator can give: null, the block stays valid, no report.
  EXPECT_EQ(realloc_check_fun(p, 0, -1), nullptr);
  // The failed call's null was compared and not stored in p, so the block can still be read and
  // freed.
  EXPECT_STREQ(p, "abcdefg");
  free_check_fun(p, 0, 0);
  EXPECT_EQ(errors.count(), 0u);
}

namespace {
// A handler that, while the out-of-memory report is being made, checks from
// another thread that an allocation can take the memory lock.
std::atomic<int> probe_result{-1};  // 1 allocation went through, 0 it was stuck

int probing_handler(int level, const char *) {
  if (level != 8) return 0;
  // The promise is shared because a stuck thread may outlive this function; a reference to a local
  // would dangle once the wait times out.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> f = done->get_future();
  // The thread is detached and not joined, so a lock that is still held shows up as a timeout and
  // not as a test that hangs. The injected failure is already used up, so the thread's own
  // allocation can succeed.
  std::thread([done] {
    free_check_fun(malloc_check_fun(32, 0, 0), 0, 0);
    done->set_value();
  }).detach();
  probe_result = f.wait_for(std::chrono::seconds(30)) == std::future_status::ready ? 1 : 0;
  return 0;
}
}  // namespace

TEST(MemoryLock, ReleasedBeforeOutOfMemoryReport) {
  ScopedRunnerFlags run(false, true);
  free_check_fun(malloc_check_fun(8, 0, 0), 0, 0);  // sets the lock up
  error_handler old = Q_set_err_handler(probing_handler);
  memory_fail_system_alloc_after(0);
  EXPECT_EQ(abort_code_of([] { malloc_check_fun(500, 0, 0); }), -100);
  // A value of -1 would mean that the handler saw no level 8 report, and 0 that the probing thread
  // was stuck for 30 seconds.
  EXPECT_EQ(probe_result.load(), 1);
  Q_set_err_handler(old);
}

TEST(MemoryLock, NotHeldAfterOutOfMemoryUnwind) {
  ErrorCapture errors;
  ScopedRunnerFlags run(true, true);
  memory_fail_system_alloc_after(0);
  // The abort leaves the allocator by an exception, so the lock has to be released on that path as
  // well as on a normal return.
  EXPECT_EQ(abort_code_of([] { malloc_check_fun(500, 0, 0); }), -100);
  // Same thread: a lock still held would deadlock here (it is not recursive).
  void *p = malloc_check_fun(16, 0, 0);
  free_check_fun(p, 0, 0);
  // Another thread.
  std::thread([] { free_check_fun(malloc_check_fun(16, 0, 0), 0, 0); }).join();
}

TEST(MemoryLock, SerialisesWorkersAndSurvivesFree) {
  ScopedRunnerFlags run(false, true);
  auto churn = [] {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++)
      threads.emplace_back([t] {
        for (int i = 0; i < 500; i++) {
          char *p = (char *)malloc_check_fun(16 + (i % 64), 0, 0);
          p[0] = (char)t;
          free_check_fun(p, 0, 0);
        }
      });
    // Joining here means that no worker can still hold the lock when free_malloc_mutex destroys
    // it.
    for (auto &th : threads) th.join();
  };
  churn();
  free_malloc_mutex();
  churn();  // no lock any more: allocation still works
  free_malloc_mutex();  // a second call does nothing
}

TEST(Memory, CheckingHooksDoNothing) {
  int x = 0;
  check_malloc_chain();
  print_malloc_chain();
  // The address is that of a local variable, which no allocator handed out, so a hook that really
  // checked blocks would object.
  check_malloc_ptr(&x);
  check_malloc_counts();
  EXPECT_EQ(x, 0);
}

// The host-service stand-ins that the runtime's tests link.
namespace {
void *seen_arg = nullptr;
void record_writer(void *arg) { seen_arg = arg; }
}  // namespace

TEST(HostStub, HostInfoWriterCalledWhenRegistered) {
  int token = 0;
  // The writer is a global pointer, so it is cleared first and again at the end, to leave no test
  // function registered.
  write_host_info_fun = nullptr;
  write_host_info_to_log(&token);  // none registered: nothing happens
  EXPECT_EQ(seen_arg, nullptr);
  write_host_info_fun = record_writer;
  write_host_info_to_log(&token);
  EXPECT_EQ(seen_arg, &token);
  write_host_info_fun = nullptr;
}

TEST(HostStub, SettableAnswersAndFailAfter) {
  EXPECT_EQ(shake_check_abort(), 0);
  EXPECT_EQ(render_node_p(), 1);
  const int mallocs = hoststub_shake_malloc_calls(), frees = hoststub_shake_free_calls();
  hoststub_set_check_abort(1);
  hoststub_set_render_node_p(0);
  EXPECT_EQ(shake_check_abort(), 1);
  EXPECT_EQ(render_node_p(), 0);
  // One call succeeds, the next fails and the hook is then spent, so the third works again.
  hoststub_fail_shake_malloc_after(1);
  void *a = shake_malloc(8);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(shake_malloc(8), nullptr);  // the second call fails
  void *b = shake_malloc(8);            // once only
  EXPECT_NE(b, nullptr);
  shake_free(a);
  shake_free(b);
  // The failed call is counted too, which makes three allocations against two frees.
  EXPECT_EQ(hoststub_shake_malloc_calls() - mallocs, 3);
  EXPECT_EQ(hoststub_shake_free_calls() - frees, 2);
  // The stand-ins answer as by default for the tests after.
  hoststub_set_check_abort(0);
  hoststub_set_render_node_p(1);
  hoststub_fail_shake_malloc_after(-1);
}
