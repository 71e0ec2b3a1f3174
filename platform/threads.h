// The host's worker threads, as a small persistent pool of our own.
//
// NRiThread::m_fork(entry, arg) calls entry(thread, arg) once for every
// worker index 0 .. m_nproc() - 1 and returns after all of them have
// returned. Worker 0 runs on the calling thread; workers 1 and up run on pool
// threads that live for the whole process, so a given index is always served
// by the same system thread (the engine's runner keys its per-thread records
// on pthread_self). The first int field of the thread object handed to entry
// is the worker index.
#pragma once

class NRiThread;

// A worker entry: called once per worker index with that worker's thread
// object and the argument given to m_fork.
typedef void (*NRiThreadEntry)(NRiThread *thread, void *arg);

class NRiThread {
 public:
  int m_index;  // worker index, 0 .. m_nproc() - 1; must stay the first field

  // Runs entry once per worker and returns when every worker has returned.
  // An exception that escapes a worker is caught in the pool; the first one
  // of a run is thrown again on the calling thread after all workers have
  // returned. Calls from two threads at once are served one after the other;
  // a call from inside a worker runs every index in turn on that worker's
  // thread (the pool cannot lend its threads to itself).
  static void m_fork(NRiThreadEntry entry, void *arg);

  // The number of workers a run uses: 1 to 32.
  static int m_nproc();
};

// Most workers a run can have.
constexpr int NRI_MAX_THREADS = 32;

// Sets the worker count of later runs, clamped to 1 .. 32, and returns the
// count now set. The count starts from VAZADARA_THREADS when that variable
// holds a number (clamped likewise), else from the machine's hardware
// concurrency (clamped likewise).
int nri_set_thread_count(int n);

// How many runs m_fork has started in this process (for tests). With the
// environment variable VAZADARA_THREADS_REPORT set, the process also prints
// on standard error as it exits "nrithread: runs R, most workers W, pool
// threads T": the runs, the most workers of one run (a run inside a worker
// not counted) and the pool threads started.
int nri_fork_runs();

// The worker count that a value of VAZADARA_THREADS asks for: its leading
// decimal number clamped to 1 .. 32, or fallback when the value is null,
// empty or does not start with a number.
int nri_thread_count_from_text(const char *text, int fallback);
