#!/usr/bin/env bash
# Runs the end-to-end scenarios against the built application on a virtual display.
# Each scenario starts its own private D-Bus bus, home directory and services.
set -uo pipefail
cd "$(dirname "$0")/../.."
export NO_AT_BRIDGE=1 GTK_A11Y=none
if [[ -z "${DISPLAY:-}" ]]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" "$0" "$@"
fi
if (($#)); then files=("$@"); else files=(tests/e2e/*.test.mjs); fi
exec node --test --test-concurrency=1 --test-timeout=180000 --test-reporter=tap "${files[@]}"
