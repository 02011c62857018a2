#!/usr/bin/env bash
# Cross-builds the Windows edition on Debian: build-windows/zorvex-client.exe, a program that
# runs from a folder holding only itself, the zip zorvex-client-<version>-win64.zip and the
# installer zorvex-client-<version>-setup.exe (when makensis is there).
# Installs what it needs first. Extra arguments go to the build (e.g. --target config_tests).
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh --windows
jobs=$(nproc)

cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORVEX_WERROR=ON \
    -DZORVEX_BUILD_BENCH=OFF -DZORVEX_BUILD_FUZZ=OFF >/dev/null
cmake --build build-windows -j"$jobs" "$@"
if [[ $# -eq 0 ]]; then
    (cd build-windows && cpack -G ZIP >/dev/null)
    ls -l build-windows/zorvex-client.exe build-windows/zorvex-client-*-win64.zip
    if command -v makensis >/dev/null; then
        cmake --build build-windows --target installer >/dev/null
        ls -l build-windows/zorvex-client-*-setup.exe
    else
        echo "makensis not found (apt install nsis): no installer"
    fi
fi
