#!/bin/sh
# Runs the page tests in headless Chromium; exits 77 (skipped) when the
# browser or the npm packages are not installed on this machine.
cd "$(dirname "$0")" || exit 1
chromium="${ZORVEX_CHROMIUM:-/usr/bin/chromium}"
if [ ! -x "$chromium" ]; then
    echo "skipped: $chromium not found"
    exit 77
fi
if [ ! -d node_modules/playwright-core ]; then
    echo "skipped: run 'npm ci' in tests/web first"
    exit 77
fi
if ! command -v node >/dev/null 2>&1; then
    echo "skipped: node not found"
    exit 77
fi
# One browser at a time: the machine is small and each file starts its own.
exec node --test --test-concurrency=1 --test-reporter=spec "$@"
