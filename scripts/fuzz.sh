#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/) with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer into build/fuzz, and runs each for a given time.
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [PARALLEL] [TARGET...]
#
# Defaults: 60 seconds, one target at a time, every target. Each target starts
# from its committed seed corpus (fuzz/corpus/<target>) and grows a working
# corpus in build/fuzz/corpus/<target>; crashing inputs land in
# build/fuzz/artifacts/<target>/ (copy them into fuzz/corpus/<target>/ once the
# fault is mended, so the tests replay them). The summary gives each target's
# executions and findings. The test build does not need clang: it replays the
# committed corpora with a plain driver (ctest -R fuzz_replay).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
parallel=${2:-1}
shift $(( $# < 2 ? $# : 2 ))
all=(effect_text config lut image plug_expr script_call host_render vzhost_args vzhost_tiff tiff gmi flare_files)
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all[@]}")

if ! command -v clang++ >/dev/null || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get install -y clang libclang-rt-14-dev
fi

out=build/fuzz
cmake -S . -B "$out" -G Ninja \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DCMAKE_C_FLAGS_DEBUG="-O1 -g" \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link" \
  -DVZ_SANITIZE=ON -DVZ_FUZZ=ON -DVZ_BUILD_TESTS=OFF >/dev/null
cmake --build "$out" -j "${FUZZ_BUILD_JOBS:-3}" --target "${targets[@]/%/_fuzzer}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run_one() {
  local t=$1
  local work="$out/corpus/$t" art="$out/artifacts/$t/" log="$out/logs/$t.log" seeds="fuzz/corpus/$t"
  [ -d "$seeds" ] || seeds="routines/fuzz/corpus/$t"
  mkdir -p "$work" "$art" "$(dirname "$log")"
  # Stamp files hold records of hundreds of bytes: GMI inputs may grow to
  # 64 KB from the start rather than creep up from the seeds' sizes.
  local extra=() rss=4096
  [ "$t" = gmi ] && extra=(-max_len=65536 -len_control=0)
  # vzhost's TIFF reader holds itself to 512 MB (the target sets
  # VAZADARA_MAX_MEMORY_MB): a file that takes gigabytes, or asks for them
  # at once, has escaped its checks.
  [ "$t" = vzhost_tiff ] && rss=2048 extra=(-malloc_limit_mb=2048)
  # FUZZ_JOBS > 1 fuzzes the target in that many processes at once
  # (libFuzzer's fork mode), which go on after a finding.
  local jobs=${FUZZ_JOBS:-1}
  [ "$jobs" -gt 1 ] && extra+=(-fork="$jobs" -ignore_crashes=1 -ignore_ooms=1 -ignore_timeouts=1)
  "$out/fuzz/${t}_fuzzer" -max_total_time="$seconds" -timeout=25 -rss_limit_mb="$rss" -print_final_stats=1 \
    "${extra[@]}" -artifact_prefix="$art" "$work" "$seeds" >"$log" 2>&1 || true
}

running=0
for t in "${targets[@]}"; do
  run_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

status=0
# Findings are crashes, leaks, time-outs and memory blow-ups; slow units
# (over 10 s, often only a busy machine) are listed apart.
printf '%-14s %14s %10s %6s  %s\n' target executions findings slow artifacts
for t in "${targets[@]}"; do
  log="$out/logs/$t.log"
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  # Fork mode gives no final stats: its last status line counts them all.
  [ -z "$execs" ] && execs=$(grep -o '^#[0-9]*' "$log" | tail -1 | tr -d '#')
  found=$(find "$out/artifacts/$t" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  slow=$(find "$out/artifacts/$t" -type f -name 'slow-unit-*' | wc -l)
  [ "$found" -gt 0 ] && status=1
  printf '%-14s %14s %10s %6s  %s\n' "$t" "${execs:-?}" "$found" "$slow" "$out/artifacts/$t/"
done
exit $status
