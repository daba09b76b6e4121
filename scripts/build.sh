#!/usr/bin/env bash
# Configures and builds everything into build/ (or $BUILD_DIR). A new build
# folder takes the compiler from CXX and CC (CXX=clang++ CC=clang for clang).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
