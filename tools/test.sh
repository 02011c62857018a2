#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine and runs every test: the layout check, the normal build with
# warnings as errors, the unit tests again under AddressSanitizer + UndefinedBehaviorSanitizer and
# the concurrency tests under ThreadSanitizer, then each fuzzer for a short bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

tools/install-deps.sh
for dir in tests/web tests/backend/sdk; do
    [[ -f $dir/package-lock.json ]] && (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
done

# Each step says when it begins and how long the one before it took, so a slow step shows.
step_started=$SECONDS
step() {
    printf '\n=== %s (the step before took %d s; %d s so far)\n' "$*" \
        $((SECONDS - step_started)) "$SECONDS"
    step_started=$SECONDS
}

step "layout (tools/format.sh --check)"
tools/format.sh --check

step "build (warnings are errors)"
cmake -S . -B build -DZORVEX_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
step "all tests"
ctest --test-dir build --output-on-failure -j"$jobs"

step "Windows edition: cross-build, then its tests under Wine"
tools/build-windows.sh
# In CI the Windows edition must carry its window: built without the WebView2 SDK (no dotnet, or
# NuGet out of reach) it would pass with the window's tests left out.
if [[ ${CI:-} == true ]] && ! grep -qx 'ZORVEX_HAS_WEBVIEW2:INTERNAL=ON' build-windows/CMakeCache.txt; then
    echo "the Windows edition was built without its WebView2 window (see tools/build-windows.sh)"
    exit 1
fi
tools/test-windows.sh

step "unit tests under AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -DZORVEX_WERROR=ON -DZORVEX_SANITIZE=address,undefined \
    -DZORVEX_BUILD_SHELL=OFF -DZORVEX_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-asan -j"$jobs"
ctest --test-dir build-asan --output-on-failure -j"$jobs" -LE 'gui|web|sdk'

step "concurrency tests under ThreadSanitizer"
cmake -S . -B build-tsan -DZORVEX_WERROR=ON -DZORVEX_SANITIZE=thread \
    -DZORVEX_BUILD_SHELL=OFF -DZORVEX_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-tsan -j"$jobs" --target watcher_cycle_tests control_tests
TSAN_OPTIONS="suppressions=$root/tests/tsan.supp halt_on_error=1" \
    ctest --test-dir build-tsan --output-on-failure -j"$jobs" -L concurrency

step "fuzzers (bounded)"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DZORVEX_BUILD_FUZZ=ON -DZORVEX_BUILD_SHELL=OFF \
    -DZORVEX_BUILD_TESTS=OFF -DZORVEX_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Only the fuzzers: the libraries they link carry the fuzzer's instrumentation in this build.
cmake --build build-fuzz -j"$jobs" --target reader_fuzz settings_fuzz settings_form_fuzz
for fuzzer in build-fuzz/fuzz/*_fuzz; do
    [[ -x $fuzzer ]] || continue
    name=$(basename "$fuzzer")
    corpus=$(mktemp -d)
    args=(-max_total_time="${ZORVEX_FUZZ_SECONDS:-30}" -print_final_stats=1 "$corpus")
    [[ -f build-fuzz/fuzz/${name%_fuzz}.dict ]] && args+=(-dict="build-fuzz/fuzz/${name%_fuzz}.dict")
    [[ $name == reader_fuzz ]] && args+=(tests/fixtures/logs)
    echo "--- $name"
    status=0
    "$fuzzer" "${args[@]}" >"$corpus.log" 2>&1 || status=$?
    grep -E '^(stat::number_of_executed_units|SUMMARY)' "$corpus.log" || true
    if [[ $status -ne 0 ]]; then
        tail -n 40 "$corpus.log"
        echo "$name failed"
        exit 1
    fi
    rm -rf "$corpus" "$corpus.log"
done
step "Debian package: build, install, run"
tools/package-check.sh

step "done"
