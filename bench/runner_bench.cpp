// Overhead of the parallel runner: an empty worker spread over 1, 2, 4 and 8
// host threads, and the parallel memset over a large block.
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/threads.h"
#include "runtime/runner.h"

namespace {

int empty_worker() { return 0; }

void BM_fork_processes_empty(benchmark::State &state) {
  nri_set_thread_count((int)state.range(0));
  mp_init();
  fork_processes(empty_worker);  // start the pool threads outside the timing
  for (auto _ : state) fork_processes(empty_worker);
  state.counters["workers"] = (double)NRiThread::m_nproc();
}
BENCHMARK(BM_fork_processes_empty)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();

void BM_mp_memset(benchmark::State &state) {
  nri_set_thread_count((int)state.range(0));
  mp_init();
  std::vector<unsigned char> block((size_t)state.range(1));
  for (auto _ : state) {
    mp_memset_fun(block.data(), 0x5A, (unsigned)block.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed((int64_t)state.iterations() * state.range(1));
}
BENCHMARK(BM_mp_memset)
    ->ArgsProduct({{1, 2, 4, 8}, {1 << 16, 16 << 20}})
    ->UseRealTime();

}  // namespace
