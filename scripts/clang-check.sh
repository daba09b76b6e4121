#!/usr/bin/env bash
# CI's second compiler, within its time: the engine layer and the browser
# host with their unit tests, built with clang++ unoptimised and run. These
# are where the two compilers built different code before (a brace-initialised
# QJsonArray). The whole project with clang++:
#   CXX=clang++ CC=clang BUILD_DIR=build-clang bash scripts/test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
programs=(engine_router_tests engine_settings_tests cefclient_bridge_tests cefclient_clienthandler_tests
          cefclient_resources_tests cefclient_view_tests)
CXX=clang++ CC=clang cmake -S . -B build-clang-check -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O0 \
  -DOXA_BUILD_BENCH=OFF >/dev/null
cmake --build build-clang-check -j"$(nproc)" --target "${programs[@]}"
export QTWEBENGINE_DISABLE_SANDBOX=1
export QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu --disable-dev-shm-usage --disable-background-networking --disable-component-update"
labels=$(IFS='|'; echo "^(${programs[*]})\$")
ctest --test-dir build-clang-check --output-on-failure -j"$(nproc)" -L "$labels"
