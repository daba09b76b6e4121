#!/usr/bin/env bash
# Builds and runs the benchmarks (not part of the test run).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
BUILD_TYPE=Release bash scripts/build.sh
export QTWEBENGINE_DISABLE_SANDBOX=1
export QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu --disable-dev-shm-usage --disable-background-networking --disable-component-update"
for b in build/bench/*; do
  [ -f "$b" ] && [ -x "$b" ] || continue
  echo "== $b"
  xvfb-run -a "$b" "$@"
done
