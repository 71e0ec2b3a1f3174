// The worker pool behind NRiThread: pool threads are started on demand, look
// for the next run for a moment and then sleep on one shared word between
// runs, and are never stopped, so a worker index keeps its system thread for
// the life of the process.
#include "platform/threads.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <cstdint>
#include <system_error>
#include <thread>

namespace {

// One pool slot: the worker's thread object. Slot 0 is served by the thread
// that calls m_fork.
struct Worker {
  NRiThread thread{};
};

// A run is published as one word that every pool thread watches: a run
// counter in the high bits and the run's worker count in the low six, so
// that a worker learns from one load whether it takes part.
constexpr uint32_t kCountBits = 6;
constexpr uint32_t kCountMask = (1u << kCountBits) - 1;
static_assert(NRI_MAX_THREADS <= (int)kCountMask, "the worker count must fit its bits");

// Pause-loop iterations a thread spends looking for the next run (or for
// the end of its own) before it sleeps: long enough to span the gap between
// the forks of one render, short enough to cost little when none comes.
constexpr int kSpins = 4000;

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

struct Pool {
  pid_t pid = 0;             // process that owns the pool threads
  Pool *abandoned = nullptr; // the pool of the parent process, after a fork

  std::mutex fork_mutex;  // serialises runs; guards everything below but the atomics
  Worker workers[NRI_MAX_THREADS];
  int started = 1;  // slots 1 .. started - 1 have a running pool thread

  // The run in progress: written before the run word is published, read by
  // the workers that take part after they have seen it (which orders the two).
  NRiThreadEntry entry = nullptr;
  void *arg = nullptr;

  std::atomic<uint32_t> run_word{0};  // run counter << kCountBits | worker count
  std::atomic<int> remaining{0};      // pool workers of this run still busy
  std::mutex error_mutex;             // guards first_error
  std::exception_ptr first_error;
};

std::atomic<Pool *> g_pool{nullptr};
std::mutex g_pool_mutex;         // guards the creation of g_pool
std::atomic<int> g_count{0};     // worker count; 0 until first read
std::atomic<int> g_runs{0};      // runs started by m_fork
std::atomic<int> g_most{0};      // most workers of one run started by m_fork
std::atomic<int> g_threads{0};   // pool threads started, in every pool of the process

// With VAZADARA_THREADS_REPORT set, the process reports on standard error as
// it exits how the pool was used, so that a test can tell that a host's
// thread count reached the engine's runs.
struct ExitReport {
  ~ExitReport() {
    if (getenv("VAZADARA_THREADS_REPORT"))
      fprintf(stderr, "nrithread: runs %d, most workers %d, pool threads %d\n", g_runs.load(), g_most.load(),
              g_threads.load());
  }
} g_exit_report;

thread_local bool t_in_run = false;  // this thread is running a worker

int clamp_count(long n) {
  if (n < 1) return 1;
  if (n > NRI_MAX_THREADS) return NRI_MAX_THREADS;
  return (int)n;
}

int initial_count() {
  unsigned hw = std::thread::hardware_concurrency();
  int fallback = clamp_count(hw == 0 ? 1 : (long)(hw > INT_MAX ? INT_MAX : hw));
  return nri_thread_count_from_text(getenv("VAZADARA_THREADS"), fallback);
}

void record_error(Pool *p) {
  std::lock_guard<std::mutex> lk(p->error_mutex);
  if (!p->first_error) p->first_error = std::current_exception();
}

void run_one(Pool *p, int i) {
  try {
    p->entry(&p->workers[i].thread, p->arg);
  } catch (...) {
    record_error(p);
  }
}

// seen: the run word when the thread was started, before the run that
// started it was published.
void worker_loop(Pool *p, int i, uint32_t seen) {
  t_in_run = true;
  for (;;) {
    uint32_t w = p->run_word.load(std::memory_order_acquire);
    for (int k = 0; w == seen && k < kSpins; k++) {
      cpu_relax();
      w = p->run_word.load(std::memory_order_acquire);
    }
    while (w == seen) {
      p->run_word.wait(seen, std::memory_order_acquire);
      w = p->run_word.load(std::memory_order_acquire);
    }
    seen = w;
    // A thread past this run's count sits it out. One that takes part holds
    // the run open until it is done, so it cannot miss its run.
    if (i >= (int)(w & kCountMask)) continue;
    run_one(p, i);
    if (p->remaining.fetch_sub(1, std::memory_order_acq_rel) == 1) p->remaining.notify_one();
  }
}

// The pool of this process. A child made by fork() has none of its parent's
// pool threads, so it gets a fresh pool; the old one stays reachable.
Pool *current_pool() {
  Pool *p = g_pool.load(std::memory_order_acquire);
  pid_t pid = getpid();
  if (p && p->pid == pid) return p;
  std::lock_guard<std::mutex> lk(g_pool_mutex);
  p = g_pool.load(std::memory_order_acquire);
  if (p && p->pid == pid) return p;
  Pool *fresh = new Pool;
  fresh->pid = pid;
  fresh->abandoned = p;
  for (int i = 0; i < NRI_MAX_THREADS; i++) fresh->workers[i].thread.m_index = i;
  g_pool.store(fresh, std::memory_order_release);
  return fresh;
}

// Starts pool threads up to slot n - 1; returns how many workers can run
// (fewer than n only when the system refuses a new thread).
int start_threads(Pool *p, int n) {
  while (p->started < n) {
    try {
      std::thread(worker_loop, p, p->started, p->run_word.load(std::memory_order_relaxed)).detach();
    } catch (const std::system_error &) {
      return p->started;
    }
    p->started++;
    g_threads.fetch_add(1, std::memory_order_relaxed);
  }
  return n;
}

// Runs every index in turn on the calling thread.
void run_in_turn(NRiThreadEntry entry, void *arg, int n) {
  std::exception_ptr first;
  for (int i = 0; i < n; i++) {
    NRiThread t{};
    t.m_index = i;
    try {
      entry(&t, arg);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

}  // namespace

int nri_thread_count_from_text(const char *text, int fallback) {
  if (!text || !*text) return fallback;
  char *end = nullptr;
  errno = 0;
  long n = strtol(text, &end, 10);
  if (end == text) return fallback;
  return clamp_count(n);
}

int nri_set_thread_count(int n) {
  int c = clamp_count(n);
  g_count.store(c, std::memory_order_relaxed);
  return c;
}

int nri_fork_runs() { return g_runs.load(std::memory_order_relaxed); }

int NRiThread::m_nproc() {
  int n = g_count.load(std::memory_order_relaxed);
  if (n == 0) {
    int expected = 0;
    g_count.compare_exchange_strong(expected, initial_count(), std::memory_order_relaxed);
    n = g_count.load(std::memory_order_relaxed);
  }
  return n;
}

void NRiThread::m_fork(NRiThreadEntry entry, void *arg) {
  if (!entry) return;
  g_runs.fetch_add(1, std::memory_order_relaxed);
  int n = m_nproc();
  if (t_in_run) {
    run_in_turn(entry, arg, n);
    return;
  }
  Pool *p = current_pool();
  std::lock_guard<std::mutex> lk(p->fork_mutex);
  int usable = start_threads(p, n);
  if (usable < n) {
    // Workers ask m_nproc() for their count during the run, so the count
    // must say what this run really has.
    n = nri_set_thread_count(usable);
  }
  for (int m = g_most.load(std::memory_order_relaxed); m < n && !g_most.compare_exchange_weak(m, n);) {
  }
  p->entry = entry;
  p->arg = arg;
  p->first_error = nullptr;
  p->remaining.store(n - 1, std::memory_order_relaxed);
  if (n > 1) {
    // Every waiting thread wakes at once; those past n go back to waiting.
    uint32_t next = ((p->run_word.load(std::memory_order_relaxed) >> kCountBits) + 1) << kCountBits;
    p->run_word.store(next | (uint32_t)n, std::memory_order_release);
    p->run_word.notify_all();
  }

  t_in_run = true;
  run_one(p, 0);
  t_in_run = false;

  int r = p->remaining.load(std::memory_order_acquire);
  for (int k = 0; r != 0 && k < kSpins; k++) {
    cpu_relax();
    r = p->remaining.load(std::memory_order_acquire);
  }
  for (; r != 0; r = p->remaining.load(std::memory_order_acquire)) p->remaining.wait(r, std::memory_order_acquire);

  std::exception_ptr e = p->first_error;
  p->first_error = nullptr;
  p->entry = nullptr;
  p->arg = nullptr;
  if (e) std::rethrow_exception(e);
}
