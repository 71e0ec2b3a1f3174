// The parallel runner: spreads a worker function over the host's threads
// (NRiThread), hands each worker its band of the items, and keeps the flags
// that the allocators and the debug output consult.
#include "runtime/runner.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "platform/threads.h"
#include "runtime/abort.h"
#include "runtime/errors.h"

// Flags and settings the rest of the engine reads. The main thread writes
// them outside runs (the forked flags also at the start and end of a run);
// workers only read them.
std::atomic<int> mp_forked_flag{0};
std::atomic<int> mp_workers_running_flag{0};
std::atomic<int> multi_process_enable{1};
void (*mp_config_reader)() = nullptr;
void (*mp_abort_poll)() = nullptr;

// Written by each worker entry into its own slot; read by every worker that
// looks itself up.
mp_thread_slot per_thread_data[MP_MAX_THREADS];

namespace {

constexpr int N_TEMP_SUMS = 64;
constexpr unsigned DIRECT_BYTES = 1024;  // blocks below this are set or copied directly

std::atomic<int> runner_switch{1};      // changed only by mp_set_ncpus
std::atomic<int> initialised{0};        // set by mp_init and lazy initialisation
std::atomic<int> initialising{0};       // mp_init is reading the configuration
std::atomic<mp_worker_fun> current_worker{nullptr};
// Set while a worker runs once inline on the calling thread because the
// runner is not initialised: that one call is the whole run, so it reports a
// worker count of 1 (routines that stamp rows modulo the count must not skip
// any).
std::atomic<int> inline_run{0};
// Counts the runs fork_processes begins (nested calls are part of their
// run): claimed pieces count afresh in each.
std::atomic<uint32_t> run_serial{0};

// The first abort of the current threaded run: set by the worker entry that
// caught it, read by fork_processes after the join.
std::atomic<int> run_aborted{0};
std::atomic<int> run_abort_code{0};

// The workers other than the calling thread's that have left the current
// threaded run (set to 0 as each run starts), and the signal of each one
// leaving: the calling thread waits on it, polling through mp_abort_poll,
// once its band is done.
std::atomic<int> others_finished{0};
// The workers other than the calling thread's that have entered the current
// threaded run (set to 0 as each run starts).
std::atomic<int> others_entered{0};
std::mutex others_mutex;
std::condition_variable others_done;

// Pause-loop iterations the calling thread looks for the others' end before
// it sleeps: the gaps of short runs pass without a system call.
constexpr int kWaitSpins = 4000;

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// How long the calling thread waits for the first other worker of a run to
// enter before it takes it that none will while its own entry lasts.
constexpr int kFirstEntryWaitMs = 1000;

// The calling thread of a run, its band done: waits until the run's other
// workers (the host's count of this run, less one) have left it, and calls
// mp_abort_poll between waits. Workers that have not entered yet are waited
// for too: a band done before the others started must not leave them
// running with nobody polling. A host that runs a fork made inside one of
// its own runs entry after entry on the calling thread starts no other
// worker until this entry returns: when none has entered after
// kFirstEntryWaitMs, only those that have are waited for.
void wait_for_others_polling() {
  void (*poll)() = mp_abort_poll;
  if (!poll) return;
  const int others = NRiThread::m_nproc() - 1;
  bool none_will_start = false;
  auto all_done = [&] {
    const int finished = others_finished.load(std::memory_order_acquire);
    if (finished >= others) return true;
    return none_will_start && finished >= others_entered.load(std::memory_order_acquire);
  };
  for (int k = 0; k < kWaitSpins; k++) {
    if (all_done()) return;
    cpu_relax();
  }
  int waited_ms = 0;
  std::unique_lock<std::mutex> lk(others_mutex);
  while (!all_done()) {
    if (others_done.wait_for(lk, std::chrono::milliseconds(MP_POLL_WAIT_MS), all_done)) break;
    waited_ms += MP_POLL_WAIT_MS;
    if (waited_ms >= kFirstEntryWaitMs && others_entered.load(std::memory_order_acquire) == 0)
      none_will_start = true;
    lk.unlock();
    poll();
    lk.lock();
  }
}

// Set on the thread that calls the host's fork until the host runs its
// first worker entry there: that entry is the calling thread's band.
thread_local bool calling_thread_of_run = false;

// Counts a worker other than the calling thread's in as its entry starts
// and out when it ends, however it leaves, and wakes the calling thread.
struct OtherWorkerScope {
  bool counted;
  explicit OtherWorkerScope(bool count) : counted(count) {
    if (counted) others_entered.fetch_add(1, std::memory_order_acq_rel);
  }
  ~OtherWorkerScope() {
    if (!counted) return;
    others_finished.fetch_add(1, std::memory_order_acq_rel);
    { std::lock_guard<std::mutex> lk(others_mutex); }
    others_done.notify_all();
  }
};

// One slot per worker; each worker writes only its own.
int proc_temp_sums[N_TEMP_SUMS];

// Parameters of the runner's own memset and memcpy jobs.
void *job_dest;
const void *job_src;
int job_value;
unsigned job_len;

void lazy_init() {
  if (!initialised.load()) mp_init();
}

bool parallel_enabled() { return multi_process_enable.load() && runner_switch.load(); }

void note_run_abort(int code) {
  int expected = 0;
  if (run_aborted.compare_exchange_strong(expected, 1)) run_abort_code.store(code);
}

// The calling thread's slot in per_thread_data among the first n, or -1.
int find_my_slot(int n) {
  if (n > MP_MAX_THREADS) n = MP_MAX_THREADS;
  pthread_t self = pthread_self();
  for (int k = 0; k < n; k++)
    if (per_thread_data[k].index.load() == k && pthread_equal(per_thread_data[k].thread.load(), self))
      return k;
  return -1;
}

// The calling worker's band of n items by the get_processor_chunk rule, in
// 64-bit arithmetic so that byte counts above 2^31 split correctly.
void byte_band(unsigned n, unsigned long long *start, unsigned long long *count) {
  if (!mp_forked_flag.load()) {
    *start = 0;
    *count = n;
    return;
  }
  int i = 0, w = 1;
  get_processor_info(&i, &w);
  if (w < 1) w = 1;
  if ((unsigned long long)w > n) {
    *count = (unsigned)i < n ? 1 : 0;
    *start = *count ? (unsigned)i : 0;
    return;
  }
  unsigned long long per = n / (unsigned)w;
  *start = per * (unsigned)i;
  *count = i == w - 1 ? n - *start : per;
}

// Clears the run flags however fork_processes is left, so that an abort in
// an inline worker cannot leave them set.
struct RunFlagsGuard {
  ~RunFlagsGuard() {
    calling_thread_of_run = false;
    mp_workers_running_flag.store(0);
    mp_forked_flag.store(0);
  }
};

}  // namespace

void mp_init() {
  if (initialised.load() || initialising.load()) return;
  initialising.store(1);
  struct Done {
    ~Done() { initialising.store(0); }
  } done;
  if (mp_config_reader) mp_config_reader();
  mp_init_internal();
  initialised.store(1);
}

void mp_free() {
  if (!initialised.load()) return;
  mp_free_internal();
  initialised.store(0);
}

void fork_processes(mp_worker_fun worker) {
  if (!worker) return;
  if (!initialised.load()) {
    Q_error(8, "Trying to fork, but not initialized yet!");
    struct InlineGuard {
      int saved = inline_run.exchange(1);
      ~InlineGuard() { inline_run.store(saved); }
    } inline_guard;
    run_serial++;
    worker();
    return;
  }
  if (mp_forked_flag.load()) {
    // The flag stays set, so the worker does only the calling worker's band.
    Q_error(8, "Calling fork_processes() while forked");
    worker();
    return;
  }
  if (mp_abort_poll) mp_abort_poll();
  run_serial++;
  mp_forked_flag.store(1);
  RunFlagsGuard guard;
  if (parallel_enabled() && NRiThread::m_nproc() > 1) {
    run_aborted.store(0);
    run_abort_code.store(0);
    mp_workers_running_flag.store(1);
    others_finished.store(0);
    others_entered.store(0);
    calling_thread_of_run = true;
    fork_processes_internal(worker);
    mp_workers_running_flag.store(0);
    if (run_aborted.load()) abort_to_top_level_cxx(run_abort_code.load());
  } else {
    worker();
  }
}

void get_processor_info(int *index_out, int *count_out) {
  if (!count_out) {
    Q_error(8, "Error: NULL n_procs ptr in get_processor_info");
  } else {
    lazy_init();
    *count_out = parallel_enabled() && !inline_run.load() ? NRiThread::m_nproc() : 1;
  }
  if (!index_out) {
    Q_error(8, "Error: NULL proc index ptr in get_processor_info");
    return;
  }
  *index_out = 0;
  if (parallel_enabled() && mp_forked_flag.load()) {
    lazy_init();
    if (NRiThread::m_nproc() > 1) *index_out = mp_get_my_id_internal();
  }
}

void mp_claims_reset(mp_claims *claims) {
  if (claims) claims->state.store((uint64_t)run_serial.load() << 32, std::memory_order_relaxed);
}

bool claim_processor_chunk(mp_claims *claims, int n, int grain, int *start_out, int *count_out) {
  if (!claims || !start_out || !count_out) {
    Q_error(8, "Error: NULL ptr in claim_processor_chunk");
    return false;
  }
  if (grain < 1) grain = 1;
  // A counter last moved in an earlier run counts from 0 in this one; the run
  // and the next item change together, so no worker can reset a counter
  // another has already moved in this run. Once past n it is not moved
  // again, so it cannot wrap however often the workers ask.
  const uint64_t run = (uint64_t)run_serial.load() << 32;
  uint64_t state = claims->state.load(std::memory_order_relaxed);
  int at = 0;
  do {
    at = (state & ~uint64_t{0xffffffff}) == run ? (int)(uint32_t)state : 0;
    if (at >= n) return false;
  } while (!claims->state.compare_exchange_weak(state, run | (uint32_t)(n - at > grain ? at + grain : n),
                                                std::memory_order_relaxed));
  *start_out = at;
  *count_out = n - at > grain ? grain : n - at;
  return true;
}

int mp_claim_grain(int n, int min_grain) {
  int index = 0, workers = 1;
  get_processor_info(&index, &workers);
  const int pieces = 8 * (workers < 1 ? 1 : workers);
  const int grain = (n + pieces - 1) / pieces;
  return grain > min_grain ? grain : (min_grain > 0 ? min_grain : 1);
}

void get_processor_chunk(int n, int *start_out, int *count_out) {
  if (!start_out || !count_out) {
    Q_error(8, "Error: NULL band ptr in get_processor_chunk");
    return;
  }
  if (!mp_forked_flag.load()) {
    *start_out = 0;
    *count_out = n;
    return;
  }
  int i = 0, w = 1;
  get_processor_info(&i, &w);
  if (w < 1) w = 1;
  if (w > n) {
    int count = i < n ? 1 : 0;
    *count_out = count;
    *start_out = i * count;
    return;
  }
  int per = n / w;
  *start_out = per * i;
  *count_out = i == w - 1 ? n - *start_out : per;
}

int mp_get_ncpus() {
  lazy_init();
  return parallel_enabled() ? mp_get_ncpus_internal() : 1;
}

void mp_set_ncpus(int n, int apply) {
  lazy_init();
  mp_set_ncpus_internal(n, apply);
  if (apply) runner_switch.store(n > 1 ? 1 : 0);
}

int mp_get_my_id() {
  if (!(parallel_enabled() && mp_forked_flag.load())) return 0;
  lazy_init();
  return NRiThread::m_nproc() > 1 ? mp_get_my_id_internal() : 0;
}

int main_thread_p() {
  if (!mp_forked_flag.load()) return 1;
  return mp_main_thread_p_internal();
}

void clear_proc_temp_sums() {
  for (int &s : proc_temp_sums) s = 0;
}

int set_proc_temp_sum(int value) {
  int i = 0, w = 1;
  get_processor_info(&i, &w);
  if (i >= 0 && i < N_TEMP_SUMS) proc_temp_sums[i] = value;
  return value;
}

int get_proc_total_sum() {
  unsigned total = 0;
  for (int s : proc_temp_sums) total += (unsigned)s;
  return (int)total;
}

void mp_memset_fun(void *dest, int value, unsigned len) {
  if (len < DIRECT_BYTES) {
    memset(dest, value, len);
    return;
  }
  job_dest = dest;
  job_value = value;
  job_len = len;
  fork_processes(forked_memset_fun);
}

void mp_memcpy_fun(void *dest, const void *src, unsigned len) {
  if (len < DIRECT_BYTES) {
    memcpy(dest, src, len);
    return;
  }
  job_dest = dest;
  job_src = src;
  job_len = len;
  fork_processes(forked_memcpy_fun);
}

int forked_memset_fun() {
  unsigned long long start, count;
  byte_band(job_len, &start, &count);
  if (count) memset((char *)job_dest + start, job_value, (size_t)count);
  return 0;
}

int forked_memcpy_fun() {
  unsigned long long start, count;
  byte_band(job_len, &start, &count);
  if (count) memcpy((char *)job_dest + start, (const char *)job_src + start, (size_t)count);
  return 0;
}

void fork_processes_internal(mp_worker_fun worker) {
  current_worker.store(worker);
  NRiThread::m_fork(fork_worker_entry, nullptr);
}

void fork_worker_entry(NRiThread *thread, void *) {
  const bool caller = calling_thread_of_run;
  calling_thread_of_run = false;
  OtherWorkerScope scope(!caller);
  // The host promises that the thread object's first int field is the index.
  int i;
  memcpy(&i, thread, sizeof i);
  if (i < 0 || i >= MP_MAX_THREADS) {
    Q_error(8, "Host thread index %d out of range 0..%d", i, MP_MAX_THREADS - 1);
    note_run_abort(1);
    return;
  }
  per_thread_data[i].thread.store(pthread_self());
  per_thread_data[i].index.store(i);
  mp_worker_fun worker = current_worker.load();
  if (!worker) return;
  try {
    worker();
  } catch (const VerorudaZuradOzudazuru &e) {
    // The error was reported before the abort; the other workers go on and
    // the calling thread raises it again after the join.
    note_run_abort(e.code);
  }
  if (caller) wait_for_others_polling();
}

int mp_get_ncpus_internal() { return NRiThread::m_nproc(); }

int mp_get_my_id_internal() {
  int k = find_my_slot(mp_get_ncpus());
  return k < 0 ? 0 : k;
}

int mp_main_thread_p_internal() {
  int k = find_my_slot(mp_get_ncpus());
  return k <= 0 ? 1 : 0;
}

void mp_init_internal() {}
void mp_free_internal() {}
void mp_set_ncpus_internal(int, int) {}
