// Provisional runner flags; replaced by the full runner.
#include "runtime/runner.h"

std::atomic<int> mp_forked_flag{0};
std::atomic<int> mp_workers_running_flag{0};
