#!/usr/bin/env bash
# Runs the Windows edition's tests under Wine: its unit tests and the end-to-end test of the
# program against the Linux stand-in backend. Needs build-windows (tools/build-windows.sh) and
# the Linux programs in build (zorvex-client, tools/zorvex-standin).
#
# Wine gets a prefix of its own in a temp folder, made once for the whole run: the first start
# of a prefix sets it up, which takes a while.
set -euo pipefail
cd "$(dirname "$0")/.."

prefix=$(mktemp -d "${TMPDIR:-/tmp}/zorvex-wine.XXXXXX")
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
cleanup() {
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$prefix"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

start=$SECONDS
wineboot -i >/dev/null 2>&1
wineserver -w
echo "wine prefix ready in $((SECONDS - start)) s"
ctest --test-dir build-windows --output-on-failure -L windows "$@"
