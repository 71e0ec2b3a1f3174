#!/usr/bin/env bash
# Installs what is missing, builds everything under AddressSanitizer and
# UndefinedBehaviorSanitizer (preset asan) and the render path's test programs
# optimised without sanitizers (preset plain: a read of memory nothing wrote
# shows there, where ASan's fill of new blocks can hide it), and runs every
# test program of both as one process each, the programs in parallel
# (scripts/run_tests.py). Then a second run takes the programs that deal with
# users, files, folders and the configuration folder again, as an ordinary
# user (see below). The last line is "N passed, M failed", the two runs'
# counts together; the status is 1 when anything failed in either.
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
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
status=0
# The longest programs run as several processes, each with its share of the
# cases (shares of equal time by the last run's times of the cases), so that
# they do not hold up the rest.
python3 scripts/run_tests.py --shards module_tests=12 --shards tools_tests=4 \
  build/asan "build/plain:$(IFS=,; echo "${plain_programs[*]}")" | tee "$logs/first" || status=1

# The second run: the programs that deal with users, files and folders, and
# those that read the configuration folder's files, run by an ordinary user
# with a private (0700) TMPDIR and HOME: this user when it is not root, else
# the user vztest (made when missing). They read the source tree through a
# mirror of the checkout (links to everything but config/, named by
# VZ_SOURCE_DIR) whose config/ holds the shipped files and what use leaves
# there: an error log and its backup, the diagnostic log, a user's own files.
# From build/plain where the program is built there.
start=$SECONDS
user_plain=tools_tests,module_tests,routines_tests
user_asan=installer_tests,uninstall_tests,runtime_tests
as=()
user=$(id -un)
base=${TMPDIR:-/tmp}
if [ "$(id -u)" -eq 0 ]; then
  id -u vztest >/dev/null 2>&1 ||
    useradd --system --user-group --no-create-home --shell /usr/sbin/nologin vztest
  if setpriv --reuid=vztest --regid=vztest --clear-groups \
       test -r "$PWD/scripts/run_tests.py" -a -x "$PWD/build/asan/tools/vzhost"; then
    user=vztest
    # Root's own programs and temporary folder may lie where that user
    # cannot go (/root, libpam-tmpdir's /tmp/user/0).
    as=(setpriv --reuid=vztest --regid=vztest --clear-groups
        env USER=vztest LOGNAME=vztest PATH=/usr/local/bin:/usr/bin:/bin)
    base=/tmp
  else
    echo "test.sh: the user vztest cannot enter the checkout $PWD (a folder above it is closed to other" \
         "users, as /root is): the second run is not run as an ordinary user but as root"
  fi
fi
scratch=$(mktemp -d "$base/vz-second-run.XXXXXX")
mkdir -m 0700 "$scratch/tmp" "$scratch/home"
mkdir "$scratch/src"
shopt -s dotglob nullglob
for entry in "$PWD"/*; do
  [ "${entry##*/}" = config ] || ln -s "$entry" "$scratch/src/${entry##*/}"
done
shopt -u dotglob nullglob
if ! git ls-files -z config | xargs -0 -r cp --parents -t "$scratch/src" 2>/dev/null ||
   [ ! -e "$scratch/src/config/q_config.text" ]; then
  cp -r config "$scratch/src/config"  # no git here: the folder as it is
fi
leftover="$scratch/src/config"
printf '%s\n' "Mon Mar  2 10:14:07 2026: Q_Glare: Convolve would be slow (size 2000): aborting" \
  "Mon Mar  2 10:15:31 2026: Q_FilmDamage: load_stamp_collection(dust): no stamps" >"$leftover/q_error_log.txt"
printf '%s\n' "Fri Feb 27 17:02:45 2026: input_lut: cannot open mylut.lut" \
  "Fri Feb 27 17:03:12 2026: Q_Glows: glow size clipped to 400" \
  "Fri Feb 27 17:04:40 2026: Q_Glows: glow size clipped to 400" >"$leftover/q_error_log.txt.bak"
printf '%s\n' "run level 1: Q_ColorOps frame 1, 4 bands on 8 threads" "run level 1: render done" \
  >"$leftover/q_log.text"
echo "my own settings, kept beside the shipped ones" >"$leftover/my notes.txt"
echo "not a stamp" >"$leftover/stamps/dust/notes.txt"
results=build/test-results-second-run
mkdir -p "$results"
if [ "$user" != "$(id -un)" ]; then
  chown -R -h "$user:" "$scratch" "$results"
fi
chmod 0700 "$scratch"
"${as[@]}" env HOME="$scratch/home" TMPDIR="$scratch/tmp" \
  python3 scripts/run_tests.py --results "$results" --env "VZ_SOURCE_DIR=$scratch/src" \
    --shards module_tests=6 --shards tools_tests=3 \
    "build/plain:$user_plain" "build/asan:$user_asan" | tee "$logs/second" || second=1
echo "second run (as $user, with a used configuration folder) in $((SECONDS - start)) s"
if [ "${second:-0}" -eq 0 ]; then
  rm -rf "$scratch"
else
  status=1
  echo "The second run's source tree, temporary folder and home are kept in $scratch"
fi
# Both runs' counts.
tail -n 1 "$logs/first" "$logs/second" | awk '
  / passed, [0-9]+ failed$/ { p += $1; f += $3; n++ }
  END { if (n != 2) f++; print p " passed, " f " failed" }'
exit $status
