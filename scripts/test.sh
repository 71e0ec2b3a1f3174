#!/usr/bin/env bash
# Installs what is missing, builds everything under AddressSanitizer and
# UndefinedBehaviorSanitizer (preset asan) and the render path's test programs
# optimised without sanitizers (preset plain: a read of memory nothing wrote
# shows there, where ASan's fill of new blocks can hide it), and runs every
# test program of both as one process each, the programs in parallel
# (scripts/run_tests.py). The last line is "N passed, M failed".
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=${VZ_BUILD_JOBS:-$(nproc)}
plain_programs=(evaluator_tests kernels_tests filters_tests routines_tests convert_tests
                host_tests module_tests tools_tests)
start=$SECONDS
cmake --preset asan >/dev/null
cmake --preset plain >/dev/null
cmake --build --preset asan -j "$jobs"
cmake --build --preset plain -j "$jobs" --target "${plain_programs[@]}"
echo "built in $((SECONDS - start)) s"
# The longest programs run as several processes, each with its share of the
# cases (shares of equal time by the last run's times of the cases), so that
# they do not hold up the rest.
python3 scripts/run_tests.py --shards module_tests=12 --shards tools_tests=4 \
  build/asan "build/plain:$(IFS=,; echo "${plain_programs[*]}")"
