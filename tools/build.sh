#!/usr/bin/env bash
# Builds the page and the native side (local deployment unless
# VELBROOK_DEPLOYMENT says otherwise). Quick when nothing changed.
set -euo pipefail
cd "$(dirname "$0")/.."
DEPLOYMENT=${VELBROOK_DEPLOYMENT:-local}
BUILD_DIR=${VELBROOK_BUILD_DIR:-build}

(cd ui && { [[ -d node_modules && node_modules/.package-lock.json -nt package-lock.json ]] || npm ci --no-audit --no-fund; } && npm run --silent build)
cmake -S . -B "$BUILD_DIR" -G Ninja -DVELBROOK_DEPLOYMENT="$DEPLOYMENT" >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
