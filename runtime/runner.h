// Parallel runner over the host's worker threads.
#pragma once

#include <atomic>

// Set for the whole of a fork_processes run (also when the worker runs inline).
extern std::atomic<int> mp_forked_flag;
// Set only while the worker runs on more than one host thread; the memory and
// debug locks are taken only while it is set.
extern std::atomic<int> mp_workers_running_flag;
