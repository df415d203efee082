#!/usr/bin/env bash
# A build folder configured as a local (development) build and then
# re-configured for production must compile in none of the development parts
# (the test control socket, the development server).
#
#   tests/build/reconfigure.sh CMAKE GENERATOR
set -euo pipefail
CMAKE=$1
GENERATOR=$2
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
DIR=$(mktemp -d)
trap 'rm -rf "$DIR"' EXIT

configure() {
  "$CMAKE" -S "$ROOT" -B "$DIR" -G "$GENERATOR" -DVELBROOK_BUILD_TESTS=OFF -DVELBROOK_DEPLOYMENT="$1" \
    -DVELBROOK_UI_DIST="$DIR/no-page" >/dev/null
}

configure local
grep -q -E -- '-DVELBROOK_(DEVELOPMENT|TEST_CONTROL)' "$DIR/compile_commands.json" || {
  echo "a local build should carry the development parts"
  exit 1
}
configure production
if grep -o -E -- '-DVELBROOK_(DEVELOPMENT|TEST_CONTROL)[^ ]*' "$DIR/compile_commands.json" | sort -u | grep .; then
  echo "the production build above still compiles in development parts"
  exit 1
fi
echo "production build folder without development parts"
