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
  # marker: what they use of the processors is the benchmark's own. Where the
  # machine has a cgroup v2 hierarchy, the run also gets a control group of
  # its own, whose processor time counts its processes that ended as well.
  export NO_AT_BRIDGE=1 GTK_A11Y=none VELBROOK_BENCH_RUN=$$
  group=""
  hierarchy=$(awk '$3 == "cgroup2" { print $2; exit }' /proc/mounts)
  if [[ -n $hierarchy ]]; then
    group="$hierarchy$(sed -n 's/^0:://p' /proc/self/cgroup)"
    group="${group%/}/velbrook-bench-$$"
    mkdir "$group" 2>/dev/null || group=""
  fi
  status=0
  (
    if [[ -n $group ]] && echo "$BASHPID" >"$group/cgroup.procs" 2>/dev/null; then
      export VELBROOK_BENCH_CGROUP=$group
    fi
    exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" "$0" --inner "$@"
  ) || status=$?
  # Empty once every process of the run has ended (the virtual display may
  # still be on its way out).
  if [[ -n $group ]]; then
    for _ in {1..50}; do rmdir "$group" 2>/dev/null && break || sleep 0.1; done
    [[ ! -d $group ]] || echo "bench: processes of the run are still alive in $group" >&2
  fi
  exit "$status"
fi
shift
exec node bench/bench.mjs "$@"
