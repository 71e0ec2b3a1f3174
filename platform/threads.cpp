// The worker pool behind NRiThread: pool threads are started on demand, wait
// on their own semaphore between runs and are never stopped, so a worker
// index keeps its system thread for the life of the process.
#include "platform/threads.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <semaphore>
#include <system_error>
#include <thread>

namespace {

// One pool slot: the worker's thread object and the semaphore that starts its
// next run. Slot 0 is served by the thread that calls m_fork.
struct Worker {
  NRiThread thread{};
  std::binary_semaphore go{0};
};

struct Pool {
  pid_t pid = 0;             // process that owns the pool threads
  Pool *abandoned = nullptr; // the pool of the parent process, after a fork

  std::mutex fork_mutex;  // serialises runs; guards everything below but the counters
  Worker workers[NRI_MAX_THREADS];
  int started = 1;  // slots 1 .. started - 1 have a running pool thread

  // The run in progress: written before the workers are released, read by
  // them after their semaphore (which orders the two).
  NRiThreadEntry entry = nullptr;
  void *arg = nullptr;

  std::atomic<int> remaining{0};  // pool workers of this run still busy
  std::mutex error_mutex;         // guards first_error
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

void worker_loop(Pool *p, int i) {
  t_in_run = true;
  for (;;) {
    p->workers[i].go.acquire();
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
      std::thread(worker_loop, p, p->started).detach();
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
  for (int i = 1; i < n; i++) p->workers[i].go.release();

  t_in_run = true;
  run_one(p, 0);
  t_in_run = false;

  for (int r; (r = p->remaining.load(std::memory_order_acquire)) != 0;)
    p->remaining.wait(r, std::memory_order_acquire);

  std::exception_ptr e = p->first_error;
  p->first_error = nullptr;
  p->entry = nullptr;
  p->arg = nullptr;
  if (e) std::rethrow_exception(e);
}
