#!/usr/bin/env bash
# Starts zorvex-standin, runs the SDK check against it, stops it.
# usage: run_check.sh PATH/TO/zorvex-standin
# Exits 77 (skipped) when the SDK is not installed: run `npm ci` in this folder first.
set -euo pipefail
standin=$1
here=$(cd "$(dirname "$0")" && pwd)
if [[ ! -d $here/node_modules/node-appwrite ]] || ! command -v node >/dev/null; then
    echo "node-appwrite not installed in $here (npm ci); skipping"
    exit 77
fi
work=$(mktemp -d)
pid=""
cleanup() {
    if [[ -n $pid ]]; then kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

# Once for each generation the stand-in answers as, then once for each mode of a 1.9 server: its
# database a DocumentsDB one (1.9.5+), its season table without the status column.
status=0
for generation in 1.9 1.6 documentsdb no-status-column; do
    rm -f "$work/port" "$work/requests.jsonl"
    modes=()
    release=$generation
    case $generation in
    documentsdb | no-status-column) modes=("--$generation"); release=1.9 ;;
    esac
    "$standin" --generation "$release" --port-file "$work/port" --record "$work/requests.jsonl" \
        --seasons "$here/seasons.json" --expired-key old-key "${modes[@]}" >"$work/stdout" 2>"$work/stderr" &
    pid=$!
    for _ in $(seq 1 100); do
        [[ -s $work/port ]] && break
        kill -0 "$pid" 2>/dev/null || { cat "$work/stderr"; echo "zorvex-standin exited early"; exit 1; }
        sleep 0.1
    done
    port=$(cat "$work/port")
    echo "# Appwrite $generation"
    node "$here/check.mjs" "http://127.0.0.1:$port/v1" "$generation" || status=1

    kill -TERM "$pid"
    wait "$pid" && stopped=0 || stopped=$?
    pid=""
    if [[ $stopped -ne 0 ]]; then echo "zorvex-standin exited with $stopped after SIGTERM"; exit 1; fi
    [[ $(head -n1 "$work/stdout") == "{\"port\":$port}" ]] || { echo "unexpected first stdout line"; exit 1; }
    [[ -s $work/requests.jsonl ]] || { echo "no request recorded"; exit 1; }
done
exit "$status"
