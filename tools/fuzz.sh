#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz, clang + ASan + UBSan) and fuzzes
# each one for a set time, at low priority.
#
#   bash tools/fuzz.sh                     # every target, 60 s each
#   bash tools/fuzz.sh 600 manifest unpack # these two, 10 minutes each
#   FUZZ_JOBS=2 bash tools/fuzz.sh 300     # two targets at a time
#
# Each run starts from the seed corpus in tests/fuzz/corpus/TARGET (never
# written to); new inputs go to build-fuzz/corpus/TARGET, crashes to
# build-fuzz/crashes/TARGET. One line per target: executions, seconds, crashes.
# Ends with "N passed, N failed" (a target that crashes or does not run fails).
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
SECONDS_EACH=${1:-60}
shift $(($# > 0 ? 1 : 0))
BUILD=${FUZZ_BUILD_DIR:-$ROOT/build-fuzz}
JOBS=${FUZZ_JOBS:-1}
ALL=(accelerator manifest minisign semver unpack store assets http notif_log)
TARGETS=("${@:-${ALL[@]}}")

if ! command -v clang++-19 >/dev/null; then
  echo "clang++-19 is missing: run tools/install-deps.sh" >&2
  echo "0 passed, 1 failed"
  exit 1
fi
if [[ ! -f $BUILD/build.ninja ]]; then
  cmake -S tests/fuzz -B "$BUILD" -G Ninja -DCMAKE_CXX_COMPILER=clang++-19 >/dev/null || { echo "0 passed, 1 failed"; exit 1; }
fi
nice cmake --build "$BUILD" -j"$(nproc)" >"$BUILD/build.log" 2>&1 || {
  tail -30 "$BUILD/build.log"
  echo "0 passed, 1 failed"
  exit 1
}

# The targets that write files (unpack, store) work in a scratch folder of
# their own; memory is the quickest place for it.
SCRATCH=$(mktemp -d "${FUZZ_TMP:-/dev/shm}/vl-fuzz.XXXXXX" 2>/dev/null || mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT

run_one() {
  local t=$1 log="$BUILD/logs/$1.log"
  mkdir -p "$BUILD/corpus/$t" "$BUILD/crashes/$t" "$BUILD/logs"
  touch "$BUILD/logs/$t.start"
  TMPDIR=$SCRATCH nice -n 19 "$BUILD/fuzz_$t" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$BUILD/crashes/$t/" "$BUILD/corpus/$t" "tests/fuzz/corpus/$t" >"$log" 2>&1
  local rc=$?
  local execs secs crashes
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  secs=$(grep -oE 'Done [0-9]+ runs in [0-9]+ second' "$log" | grep -oE '[0-9]+ second' | grep -oE '[0-9]+')
  crashes=$(find "$BUILD/crashes/$t" -type f -newer "$BUILD/logs/$t.start" | wc -l)
  if [[ $rc -eq 0 ]]; then
    printf 'fuzz_%s: ok, %s executions in %s s, %s new crash files\n' "$t" "${execs:-?}" "${secs:-$SECONDS_EACH}" "$crashes"
  else
    printf 'fuzz_%s: FAILED (exit %s), %s new crash files; see %s\n' "$t" "$rc" "$crashes" "$log"
    grep -m3 -E 'ERROR:|property broken|SUMMARY' "$log" | sed 's/^/  /'
  fi
  return $rc
}

passed=0
failed=0
declare -A pids=()
for t in "${TARGETS[@]}"; do
  if [[ ! -x $BUILD/fuzz_$t ]]; then
    echo "fuzz_$t: no such target"
    failed=$((failed + 1))
    continue
  fi
  while ((${#pids[@]} >= JOBS)); do
    wait -n -p done_pid
    rc=$?
    if [[ $rc -eq 0 ]]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
    unset "pids[$done_pid]"
  done
  run_one "$t" &
  pids[$!]=$t
done
while ((${#pids[@]})); do
  wait -n -p done_pid
  rc=$?
  if [[ $rc -eq 0 ]]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
  unset "pids[$done_pid]"
done
echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
