#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds Zorvex Client and starts it. Arguments are passed to
# the program (for example --headless).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh --runtime
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORVEX_BUILD_TESTS=OFF \
    -DZORVEX_BUILD_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)" --target zorvex-client
exec build/zorvex-client "$@"
