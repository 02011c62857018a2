#!/usr/bin/env bash
# Runs the Windows edition's tests under Wine: the unit tests of config, backend, watcher and the
# shell's core, the end-to-end test of the program against the Linux stand-in backend, the
# desktop program through its tray window, its panel in Chromium, and the installer. Needs build-windows
# (tools/build-windows.sh) and the Linux programs in build (zorvex-client, tools/zorvex-standin,
# tools/zorvex-standin-control).
#
# Wine gets a prefix of its own in a temp folder, made once for the whole run: the first start
# of a prefix sets it up, which takes a while.
set -euo pipefail
cd "$(dirname "$0")/.."

prefix=$(mktemp -d "${TMPDIR:-/tmp}/zorvex-wine.XXXXXX")
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
control_pid=
cleanup() {
    [[ -n $control_pid ]] && kill "$control_pid" 2>/dev/null && wait "$control_pid" || true
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$prefix"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

start=$SECONDS
wineboot -i >/dev/null 2>&1
# No display: Wine's null driver gives the desktop program's windows somewhere to live.
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
wineserver -w
echo "wine prefix ready in $((SECONDS - start)) s"
# One wineserver for the whole run, with Wine's own services, started here with no pipes to
# inherit: launched by a test's program instead, they would hold that test's output open for as
# long as they live.
wineserver -p >/dev/null 2>&1 </dev/null
wine cmd /c exit >/dev/null 2>&1 </dev/null
# The stand-in backends of the backend and watcher tests run on Linux (see
# tools/standin/standin_remote.cpp); the tests find their control port here.
control_out=$prefix/control-port
build/tools/zorvex-standin-control >"$control_out" &
control_pid=$!
for _ in $(seq 100); do [[ -s $control_out ]] && break; sleep 0.1; done
port=$(sed -n 's/.*"port":\([0-9]*\).*/\1/p' "$control_out")
[[ -n $port ]] || { echo "zorvex-standin-control did not start"; exit 1; }
export ZORVEX_STANDIN_CONTROL=http://127.0.0.1:$port

ctest --test-dir build-windows --output-on-failure -L windows "$@"
