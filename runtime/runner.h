// Parallel runner over the host's worker threads.
//
// A job keeps its parameters in file-scope variables of its own source file
// and calls fork_processes(worker). The worker takes no arguments; it runs
// once on every host worker thread (or once inline when parallel work is off
// or impossible), asks get_processor_chunk for its band of the items and
// writes its results in place. Sums are reduced through per-worker slots.
//
// Runs are started from the main thread only. While the workers-running flag
// is set, allocation and debug output are serialised by their own locks;
// everything else the workers share is read-only or split by band. An abort
// (VerorudaZuradOzudazuru) inside a worker ends that worker's band; the first
// abort of a run is raised again on the calling thread once every worker has
// returned, so a run that lost a band never looks successful.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

// A worker function; its result is ignored.
typedef int (*mp_worker_fun)();

// Set for the whole of a fork_processes run (also when the worker runs inline).
extern std::atomic<int> mp_forked_flag;
// Set only while the worker runs on more than one host thread; the memory and
// debug locks are taken only while it is set.
extern std::atomic<int> mp_workers_running_flag;
// On by default; the configuration reader sets it from "multi_process_enable".
// Written on the main thread outside runs only.
extern std::atomic<int> multi_process_enable;
// The configuration reader that mp_init has read the configuration file;
// registered by the effect language, null until then.
extern void (*mp_config_reader)();
// Called on the calling thread as a run starts, and about every
// MP_POLL_WAIT_MS milliseconds while it waits for the other workers of a
// threaded run after its own band: the effect language registers its
// user-abort poll here, so that an interrupt reaches the workers between
// and within long runs. Null: no calls.
extern void (*mp_abort_poll)();
constexpr int MP_POLL_WAIT_MS = 20;

// One slot per host thread index, written by that thread's worker entry.
struct mp_thread_slot {
  std::atomic<int> index;          // the host thread index
  std::atomic<pthread_t> thread;   // the thread that last ran that index
};
constexpr int MP_MAX_THREADS = 32;
extern mp_thread_slot per_thread_data[MP_MAX_THREADS];

void mp_init();
void mp_free();
void fork_processes(mp_worker_fun worker);
void get_processor_info(int *index_out, int *count_out);
void get_processor_chunk(int n, int *start_out, int *count_out);
// Pieces taken as workers come free: for loops whose items are independent,
// a worker that is done early takes the next piece instead of waiting while
// a slower one (a busier core) finishes an equal band. Which worker takes a
// piece changes no result. Each worker calls claim_processor_chunk until it
// answers false. A counter starts afresh with every run that fork_processes
// begins, so a worker started by any caller sees all its pieces; outside a
// run the caller clears it (mp_claims_reset) and takes every piece in turn.
struct mp_claims {
  std::atomic<uint64_t> state{0};  // the run it counts for (high half), the next item (low half)
};
void mp_claims_reset(mp_claims *claims);
// The next piece of up to grain items of 0 .. n - 1; false once all are taken.
bool claim_processor_chunk(mp_claims *claims, int n, int grain, int *start_out, int *count_out);
// A piece size for n items: about eight pieces a worker, at least min_grain.
int mp_claim_grain(int n, int min_grain);
int mp_get_ncpus();
void mp_set_ncpus(int n, int apply);
int mp_get_my_id();
int main_thread_p();

// Per-worker sums: 64 slots indexed by worker index; the total wraps.
void clear_proc_temp_sums();
int set_proc_temp_sum(int value);
int get_proc_total_sum();

// Parallel memset and memcpy: below 1024 bytes done directly, from 1024 bytes
// on spread over the workers. Not for use inside a run.
void mp_memset_fun(void *dest, int value, unsigned len);
void mp_memcpy_fun(void *dest, const void *src, unsigned len);
int forked_memset_fun();
int forked_memcpy_fun();

// Back end on the host's threads.
class NRiThread;
void fork_processes_internal(mp_worker_fun worker);
void fork_worker_entry(NRiThread *thread, void *unused);
int mp_get_ncpus_internal();
int mp_get_my_id_internal();
int mp_main_thread_p_internal();
void mp_init_internal();
void mp_free_internal();
void mp_set_ncpus_internal(int n, int apply);
