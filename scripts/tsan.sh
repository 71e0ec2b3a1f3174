#!/usr/bin/env bash
# Builds the threaded tests, vzhost and the plug-in module under
# ThreadSanitizer (preset tsan, build/tsan), runs every test of those programs
# and a few vzhost renders at 8 workers, and fails on any report. CI runs it
# after the test command (.ci/run).
#
# The thread-pool test that forks after its pool threads exist runs with
# die_after_fork=0, which lets a child of a threaded process go on.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
programs=(platform_tests runtime_tests evaluator_tests kernels_tests convert_tests host_tests)
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "${TSAN_BUILD_JOBS:-$(nproc)}" --target "${programs[@]}" vzhost VazadaraVEvez

export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:exitcode=66"
# Mesa's software rasteriser runs its own threads inside the uninstrumented
# driver, where the sanitizer sees only half of its locking; the on-screen
# control tests draw through it, so it rasterises on the calling thread.
export LP_NUM_THREADS=0
fork_test='^Threads\.ChildProcessGetsItsOwnPool$'
# Only the programs built here have discovered tests; the others show as
# <program>_NOT_BUILT.
ctest --preset tsan -E "NOT_BUILT|^fuzz_replay|$fork_test" -j "${TSAN_TEST_JOBS:-$(nproc)}"
TSAN_OPTIONS="$TSAN_OPTIONS:die_after_fork=0" ctest --preset tsan -R "$fork_test"

# Renders through the plug-in module at 8 workers, in whole frames and in
# bands, with an alpha channel, from two inputs, and through noise nodes
# (each worker makes its own noise caches as its run starts).
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
vzhost=build/tsan/tools/vzhost
export VAZADARA_THREADS=8
run() {
  echo "vzhost $*"
  "$vzhost" --threads 8 "$@"
}
run --node Q_ColorOps --effect Hue_Sat_Bright --input Source=samples/astronaut.ppm --set hue_shift=.5 \
  --out "$out/hue.ppm"
run --node Q_ColorOps --effect Hue_Sat_Bright --input Source=samples/astronaut.ppm --set hue_shift=.25 \
  --tile 7 --tile-order desc --out "$out/hue_bands.ppm"
run --node Q_WipeLine --input From=samples/astronaut.ppm --input To=samples/coffee.ppm \
  --set mix_percent=50 --set edge_softness=40 --set border_width=6 --tile 16 --out "$out/wipe.ppm"
run --node Q_WipeLine --input From=samples/rocket.ppm --input To=samples/coffee.ppm \
  --frames 1-3 --out "$out/wipe_%04d.pam"
run --node Q_WipeClouds --input From=samples/astronaut.ppm --input To=samples/coffee.ppm \
  --set mix_percent=50 --tile 5 --out "$out/clouds.ppm"
echo "tsan: all clean"
