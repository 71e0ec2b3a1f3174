// Checked memory: the system and host allocators behind one out-of-memory
// policy (report, then unwind with code -100), serialised by the memory lock
// while the parallel runner's workers run on several threads.
#include "runtime/memory.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "runtime/abort.h"
#include "runtime/errors.h"
#include "runtime/hostservices.h"
#include "runtime/runner.h"

namespace {
constexpr int kOutOfMemoryCode = -100;
constexpr const char *kOutOfMemoryText =
    "Vazadara ran out of memory trying to allocate %ld bytes.\nNot enough memory.\n";
constexpr const char *kOutOfImageMemoryText =
    "Vazadara ran out of memory trying to allocate %ld bytes for images.\nNot enough memory.\n";

// The memory lock. It is set up once, by the first checked allocation, and
// is present from then until free_malloc_mutex (or absent when it could not
// be created).
pthread_mutex_t mem_lock;
std::once_flag mem_lock_setup;
std::atomic<bool> mem_lock_present{false};

// Test hook: successes left before one failed system allocation; <0 off.
std::atomic<int> system_fail_after{-1};

void set_up_mem_lock() {
  std::call_once(mem_lock_setup, [] {
    int rc = pthread_mutex_init(&mem_lock, nullptr);
    if (rc != 0) {
      errno = rc;
      perror("Can't init mem semaphore");
      return;
    }
    mem_lock_present = true;
  });
}

// Holds the memory lock for a scope when it is present and workers are
// running; release() lets it go early, before an out-of-memory report.
class MemLockScope {
 public:
  MemLockScope() : held_(mem_lock_present.load() && mp_workers_running_flag.load() != 0) {
    if (held_) pthread_mutex_lock(&mem_lock);
  }
  ~MemLockScope() { release(); }
  MemLockScope(const MemLockScope &) = delete;
  MemLockScope &operator=(const MemLockScope &) = delete;
  void release() {
    if (held_) {
      pthread_mutex_unlock(&mem_lock);
      held_ = false;
    }
  }

 private:
  bool held_;
};

// True when the test hook makes this system allocation fail.
bool injected_failure() {
  int left = system_fail_after.load();
  while (left >= 0) {
    if (system_fail_after.compare_exchange_weak(left, left - 1)) return left == 0;
  }
  return false;
}

void *system_alloc(int size) {
  if (size < 0 || injected_failure()) return nullptr;
  return malloc((size_t)size);
}

// Reports exhausted memory with text and unwinds; the lock is let go first.
[[noreturn]] void out_of_memory(MemLockScope &lock, const char *text, long size) {
  lock.release();
  Q_error(8, text, size);
  abort_to_top_level_cxx(kOutOfMemoryCode);
}
}  // namespace

void *malloc_check_fun(int size, int, int) {
  set_up_mem_lock();
  MemLockScope lock;
  if (size == 0) return nullptr;
  void *block = system_alloc(size);
  if (!block) out_of_memory(lock, kOutOfMemoryText, size);
  return block;
}

void free_check_fun(void *block, int, int) {
  MemLockScope lock;
  if (block) free(block);
}

void *realloc_check_fun(void *block, int, int size) {
  if (size < 0) return nullptr;
  return realloc(block, (size_t)size);
}

char *malloc_copy_string_func(const char *src, int extra, int, int) {
  if (!src) src = "";
  int64_t len = (int64_t)strlen(src);
  // A negative extra would leave no room for the copy; it counts as none.
  int64_t want = len + (extra > 0 ? extra : 0) + 1;
  if (want > INT32_MAX) {
    // More than a signed 32-bit size can say: treated as exhausted memory.
    Q_error(8, kOutOfMemoryText, (long)want);
    abort_to_top_level_cxx(kOutOfMemoryCode);
  }
  char *copy = (char *)malloc_check_fun((int)want, 0, 0);
  memcpy(copy, src, (size_t)len + 1);
  return copy;
}

void *malloc_big_check_fun(int size) {
  set_up_mem_lock();
  if (size == 0) return nullptr;
  // The host allocator must not be used inside a parallel run: report the
  // misuse (before taking the lock) and fall back to the system allocator.
  bool forked = mp_forked_flag.load() != 0;
  if (forked) Q_error(7, "internal err: calling malloc_big_check(%d) while forked.\n", size);
  MemLockScope lock;
  if (forked) {
    void *block = system_alloc(size);
    if (!block) out_of_memory(lock, kOutOfMemoryText, size);
    return block;
  }
  void *block = size < 0 ? nullptr : shake_malloc((size_t)size);
  if (!block) out_of_memory(lock, kOutOfImageMemoryText, size);
  return block;
}

void free_big_check_fun(void *block) {
  bool forked = mp_forked_flag.load() != 0;
  if (forked) Q_error(7, "internal err: calling free_big_check() while forked.\n");
  MemLockScope lock;
  if (!block) return;
  if (forked)
    free(block);
  else
    shake_free(block);
}

void free_malloc_mutex() {
  if (mem_lock_present.exchange(false)) pthread_mutex_destroy(&mem_lock);
}

void check_malloc_chain() {}
void print_malloc_chain() {}
void check_malloc_ptr(void *) {}
void check_malloc_counts() {}

void memory_fail_system_alloc_after(int n) { system_fail_after = n < 0 ? -1 : n; }
