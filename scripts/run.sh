#!/usr/bin/env bash
# Sets up, builds and starts the client on its embedded default: the demo
# pages packed into skn.dat and the emulated device libraries next to it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
bash scripts/build.sh
# Chromium refuses its sandbox as root.
[ "$(id -u)" -ne 0 ] || export QTWEBENGINE_DISABLE_SANDBOX=1
cd build/bin
if [ -z "${DISPLAY:-}" ]; then
  echo "run: no display; starting under Xvfb" >&2
  exec xvfb-run -a -s "-screen 0 1280x1024x24" ./oxaclient "$@"
fi
exec ./oxaclient "$@"
