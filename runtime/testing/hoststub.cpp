// Stand-ins for the host services the engine calls (runtime/hostservices.h),
// for programs that run without the host adapter. The host allocator is
// malloc/free with a failure hook; the answers are settable.
#include "runtime/testing/hoststub.h"

#include <atomic>
#include <cstdlib>

#include "runtime/hostservices.h"

namespace {
std::atomic<int> malloc_fail_after{-1};  // successes left before one failure; <0 off
std::atomic<int> malloc_calls{0};        // shake_malloc calls so far
std::atomic<int> free_calls{0};          // shake_free calls so far
std::atomic<int> check_abort_answer{0};  // what shake_check_abort answers
std::atomic<int> render_node_answer{1};  // what render_node_p answers

// True when the failure hook says this call fails.
bool take_failure() {
  int left = malloc_fail_after.load();
  while (left >= 0) {
    if (malloc_fail_after.compare_exchange_weak(left, left - 1)) return left == 0;
  }
  return false;
}
}  // namespace

write_host_info_writer write_host_info_fun = nullptr;

void *shake_malloc(size_t size) {
  malloc_calls++;
  if (take_failure()) return nullptr;
  return malloc(size);
}

void shake_free(void *block) {
  free_calls++;
  free(block);
}

int shake_check_abort() { return check_abort_answer.load(); }
int render_node_p() { return render_node_answer.load(); }

void write_host_info_to_log(void *arg) {
  if (write_host_info_fun) write_host_info_fun(arg);
}

void hoststub_fail_shake_malloc_after(int n) { malloc_fail_after = n < 0 ? -1 : n; }
int hoststub_shake_malloc_calls() { return malloc_calls.load(); }
int hoststub_shake_free_calls() { return free_calls.load(); }
void hoststub_set_check_abort(int value) { check_abort_answer = value; }
void hoststub_set_render_node_p(int value) { render_node_answer = value; }
