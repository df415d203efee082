#!/usr/bin/env bash
# Builds the native side and its tests with AddressSanitizer and
# UndefinedBehaviorSanitizer (build-asan) and runs the native tests once.
# Any sanitizer report, leaks included, fails the test that caused it.
#
#   bash tools/sanitize.sh              # every native test
#   bash tools/sanitize.sh -R Store     # extra arguments go to ctest
#
# Run it under a display and a session bus, as tools/test.sh does.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${SANITIZE_BUILD_DIR:-$ROOT/build-asan}
FLAGS="-O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined"

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="$FLAGS" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" -DVELBROOK_DEPLOYMENT=local \
  -DVELBROOK_TEST_TIMEOUT=600 >/dev/null || exit 1
nice cmake --build "$BUILD" -j"$(nproc)" >"$BUILD/build.log" 2>&1 || { tail -30 "$BUILD/build.log"; exit 1; }

export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --test-dir "$BUILD" --output-on-failure "$@"
