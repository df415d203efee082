#!/usr/bin/env bash
# Measures the application (and the same page in Chromium, side by side) and
# prints a table. Sets up and builds like the other commands, then runs on a
# private virtual display. Uses the local task service's ports (4310, 4311):
# do not run it while the tests run. Options go to bench/bench.mjs.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ "${1:-}" != "--inner" ]]; then
  bash tools/install-deps.sh
  bash tools/build.sh
  # Every process of the run (the virtual display too) carries the run's
  # marker: what they use of the processors is the benchmark's own.
  export NO_AT_BRIDGE=1 GTK_A11Y=none VELBROOK_BENCH_RUN=$$
  exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" "$0" --inner "$@"
fi
shift
exec node bench/bench.mjs "$@"
