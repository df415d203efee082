#!/usr/bin/env bash
# Sets up everything (packages, npm, builds) and runs every test suite.
# Ends with one line "N passed, N failed" summing all suites; exits non-zero
# when anything failed.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
export NO_COLOR=1 NO_AT_BRIDGE=1 GTK_A11Y=none
RESULTS="$ROOT/build/results"

step() { printf '\n=== %s\n' "$*"; }

step "dependencies"
bash tools/install-deps.sh || { echo "0 passed, 1 failed"; exit 1; }
bash tools/build.sh || { echo "0 passed, 1 failed"; exit 1; }
rm -rf "$RESULTS" && mkdir -p "$RESULTS"

total_pass=0
total_fail=0
record() {  # suite passed failed
  printf '%s: %s passed, %s failed\n' "$1" "$2" "$3" | tee -a "$RESULTS/summary.txt"
  total_pass=$((total_pass + $2))
  total_fail=$((total_fail + $3))
}

record_ctest() {  # suite log
  grep -E 'tests passed|Failed|\*\*\*|Not Run' "$2" | tail -40
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$2" | tail -1)
  if [[ $line =~ ([0-9]+)\ tests\ failed\ out\ of\ ([0-9]+) ]]; then
    record "$1" $((BASH_REMATCH[2] - BASH_REMATCH[1])) "${BASH_REMATCH[1]}"
  else
    tail -20 "$2"
    record "$1" 0 1
  fi
}

# Every suite runs on its own virtual display and private session bus.
headless() { xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" dbus-run-session -- "$@"; }

step "native (CTest)"
# record_ctest SUITE LOG: the counts of CTest's summary line (one failure when there is none).
record_ctest() {
  grep -E 'tests passed|Failed|\*\*\*|Not Run|error:' "$2" | tail -40
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$2" | tail -1)
  if [[ $line =~ ([0-9]+)\ tests\ failed\ out\ of\ ([0-9]+) ]]; then
    record "$1" $((BASH_REMATCH[2] - BASH_REMATCH[1])) "${BASH_REMATCH[1]}"
  else
    record "$1" 0 1
  fi
}
# One at a time: the X11 and D-Bus tests share this display and bus.
headless ctest --test-dir build --output-on-failure --timeout 180 > "$RESULTS/ctest.log" 2>&1
record_ctest native "$RESULTS/ctest.log"

step "native under AddressSanitizer and UndefinedBehaviorSanitizer"
started=$SECONDS
# Its own build folder (build-asan); leaks count as failures too.
headless bash tools/sanitize.sh > "$RESULTS/sanitizers.log" 2>&1
grep -E 'ERROR: .*Sanitizer|runtime error' "$RESULTS/sanitizers.log" | head -20
record_ctest sanitizers "$RESULTS/sanitizers.log"
echo "($((SECONDS - started)) s)"

step "fuzz targets (seed corpora, then a few seconds of fuzzing each)"
started=$SECONDS
FUZZ_JOBS=2 bash tools/fuzz.sh 3 > "$RESULTS/fuzz.log" 2>&1
grep -E '^fuzz_|^  ' "$RESULTS/fuzz.log"
if [[ $(tail -1 "$RESULTS/fuzz.log") =~ ^([0-9]+)\ passed,\ ([0-9]+)\ failed$ ]]; then
  record fuzz "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}"
else
  tail -20 "$RESULTS/fuzz.log"
  record fuzz 0 1
fi
echo "($((SECONDS - started)) s)"

started=$SECONDS
step "macOS backend on the recording runtime (clang, then clang + AddressSanitizer)"
for variant in build-macos build-macos-asan; do
  flags=(-DVELBROOK_MACOS_RECORDING=ON)
  [[ $variant == *asan ]] && flags+=(-DVELBROOK_SANITIZE_ADDRESS=ON)
  log="$RESULTS/ctest-$variant.log"
  if CC=clang-19 CXX=clang++-19 cmake -S . -B "$variant" -G Ninja "${flags[@]}" >"$log" 2>&1 &&
     cmake --build "$variant" -j"$(nproc)" >>"$log" 2>&1; then
    ctest --test-dir "$variant" -L macos --output-on-failure --timeout 180 >>"$log" 2>&1
  fi
  record_ctest "macos${variant#build-macos}" "$log"
done

step "CI workflows (actionlint)"
node tools/lint-workflows.mjs | tee "$RESULTS/workflows.log"
if [[ $(tail -1 "$RESULTS/workflows.log") =~ ^([0-9]+)\ passed,\ ([0-9]+)\ failed$ ]]; then
  record workflows "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}"
else
  record workflows 0 1
fi
echo "($((SECONDS - started)) s)"

step "desktop entry and AppStream metadata"
# As the build lays them down for installing, named by the configured identifier.
identifier=$(node -p 'require("./config/app.json").identifier')
desktop_pass=0
desktop_fail=0
for check in "desktop-file-validate build/$identifier.desktop" \
             "appstreamcli validate --no-net build/$identifier.metainfo.xml"; do
  if $check; then desktop_pass=$((desktop_pass + 1)); else echo "failed: $check"; desktop_fail=$((desktop_fail + 1)); fi
done
record desktop "$desktop_pass" "$desktop_fail"

step "page lint (ESLint, Prettier)"
if ! (cd ui && npx eslint . && npx prettier --check . >/dev/null); then
  record lint 0 1
fi

step "page (Vitest)"
(cd ui && npx vitest run --reporter=default --reporter=json --outputFile="$RESULTS/vitest.json") > "$RESULTS/vitest.log" 2>&1
tail -8 "$RESULTS/vitest.log"
read -r p f < <(node tools/count-results.mjs vitest "$RESULTS/vitest.json")
record page "$p" "$f"

step "benchmark logic (node:test)"
# The benchmarks themselves run apart (bench/run.sh); their counting, clock
# and verdict rules are tested here.
node --test --test-reporter=tap bench/lib/*.test.mjs > "$RESULTS/bench.log" 2>&1
grep -E '^# (pass|fail)' "$RESULTS/bench.log"
read -r p f < <(node tools/count-results.mjs node-test "$RESULTS/bench.log")
record bench "$p" "$f"

if [[ -f ui/playwright.config.ts ]]; then
  step "page in Chromium (Playwright)"
  (cd ui && headless npx playwright test --reporter=list,json) > "$RESULTS/playwright.log" 2> "$RESULTS/playwright.err"
  grep -vE '^\s*$' "$RESULTS/playwright.log" | grep -E '✓|✘|passed|failed|Error' | tail -40
  read -r p f < <(node tools/count-results.mjs playwright "$RESULTS/playwright.log")
  record browser "$p" "$f"
fi

if [[ -d tests/e2e ]]; then
  step "application end to end"
  bash tests/e2e/run.sh > "$RESULTS/e2e.log" 2>&1
  tail -40 "$RESULTS/e2e.log"
  read -r p f < <(node tools/count-results.mjs node-test "$RESULTS/e2e.log")
  record e2e "$p" "$f"
fi

echo
cat "$RESULTS/summary.txt"
echo "$total_pass passed, $total_fail failed"
[[ $total_fail -eq 0 && $total_pass -gt 0 ]]
