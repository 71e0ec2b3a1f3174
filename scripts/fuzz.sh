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
# executions and findings of this run, each finding's file below its line;
# the status is 0 when every target ran and found nothing, 1 otherwise.
# FUZZ_JOBS=N fuzzes each target in N processes (libFuzzer's fork mode). The
# test build does not need clang: it replays the committed corpora with a
# plain driver (ctest -R fuzz_replay).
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
  $sudo apt-get -o DPkg::Lock::Timeout=600 install -y clang libclang-rt-14-dev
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
  # What this run finds is what is newer than this mark.
  touch "$out/logs/$t.start"
  rm -f "$out/logs/$t.status"
  # Stamp files hold records of hundreds of bytes: GMI inputs may grow to
  # 64 KB from the start rather than creep up from the seeds' sizes.
  local extra=() rss=4096
  [ "$t" = gmi ] && extra=(-max_len=65536 -len_control=0)
  # vzhost's TIFF reader holds itself to 512 MB (the target sets
  # VAZADARA_MAX_MEMORY_MB): a file that takes more, or asks for more at
  # once, has escaped its checks. The fuzzer's own share above that is 256
  # MB: about 100 MB of its own and the sanitizer's, the sanitizer's shadow
  # of what the reader takes (an eighth), and a quarantine of freed memory
  # held to 64 MB for this target.
  local asan=$ASAN_OPTIONS
  [ "$t" = vzhost_tiff ] && rss=768 extra=(-malloc_limit_mb=512) asan="$ASAN_OPTIONS:quarantine_size_mb=64"
  # FUZZ_JOBS > 1 fuzzes the target in that many processes at once
  # (libFuzzer's fork mode), which go on after a finding.
  local jobs=${FUZZ_JOBS:-1}
  [ "$jobs" -gt 1 ] && extra+=(-fork="$jobs" -ignore_crashes=1 -ignore_ooms=1 -ignore_timeouts=1)
  local code=0
  ASAN_OPTIONS=$asan "$out/fuzz/${t}_fuzzer" -max_total_time="$seconds" -timeout=25 -rss_limit_mb="$rss" -print_final_stats=1 \
    "${extra[@]}" -artifact_prefix="$art" "$work" "$seeds" >"$log" 2>&1 || code=$?
  echo "$code" >"$out/logs/$t.status"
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
# (over 10 s, often only a busy machine) are listed apart. A target that
# ran no input, or whose fuzzer failed without leaving a finding, fails the
# run too.
printf '%-14s %14s %10s %6s  %s\n' target executions findings slow artifacts
for t in "${targets[@]}"; do
  log="$out/logs/$t.log"
  # One process writes its count in its final stats; fork mode writes none,
  # and its last status line ("#N: cov: ...") counts what every job ran.
  execs=$(grep -ao 'stat::number_of_executed_units: *[0-9]*' "$log" 2>/dev/null | grep -o '[0-9]*$' | tail -1 || true)
  [ -z "$execs" ] && execs=$(grep -aoE '#[0-9]+: cov:' "$log" 2>/dev/null | tail -1 | tr -dc '0-9' || true)
  mapfile -t findings < <(find "$out/artifacts/$t" -type f -newer "$out/logs/$t.start" \
    \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | sort)
  slow=$(find "$out/artifacts/$t" -type f -newer "$out/logs/$t.start" -name 'slow-unit-*' | wc -l)
  code=$(cat "$out/logs/$t.status" 2>/dev/null || echo '?')
  note=""
  if [ -z "$execs" ] || [ "$execs" = 0 ]; then
    note="  (ran no input: see $log)"
  elif [ "$code" != 0 ] && [ ${#findings[@]} -eq 0 ]; then
    note="  (the fuzzer ended with status $code: see $log)"
  fi
  if [ ${#findings[@]} -gt 0 ] || [ -n "$note" ]; then status=1; fi
  printf '%-14s %14s %10s %6s  %s%s\n' "$t" "${execs:-?}" "${#findings[@]}" "$slow" "$out/artifacts/$t/" "$note"
  for f in "${findings[@]}"; do printf '    finding: %s\n' "$f"; done
done
exit $status
