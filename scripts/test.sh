#!/usr/bin/env bash
# Sets up, builds and runs every test. Tests that need a display run under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
bash scripts/build.sh
export QTWEBENGINE_DISABLE_SANDBOX=1
export QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu --disable-dev-shm-usage --disable-background-networking --disable-component-update"
mkdir -p artifacts
xvfb-run -a -s "-screen 0 1280x1024x24" \
  ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure -j"$(nproc)" "$@"
