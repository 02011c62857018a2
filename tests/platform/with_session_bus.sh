#!/bin/sh
# Runs a command on a private session bus with the Secret Service MODE says:
#   keyring          gnome-keyring, unlocked with a known password, its files in a temp folder
#   none             nothing owns the name and nothing is started on demand
#   silent HELPER    HELPER takes the name and never answers
# Usage: with_session_bus.sh MODE [HELPER] -- COMMAND [ARGS...]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
mode=$1
shift
helper=
if [ "$mode" = silent ]; then
    helper=$1
    shift
fi
[ "$1" = -- ] && shift

if [ -z "${ZORVEX_PRIVATE_BUS:-}" ]; then
    # The user's own keyring and bus stay out of reach: a home, data and runtime folder of its own.
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' EXIT
    mkdir -m 700 "$tmp/run"
    status=0
    env HOME="$tmp" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" \
        XDG_RUNTIME_DIR="$tmp/run" ZORVEX_PRIVATE_BUS=1 DISPLAY= \
        dbus-run-session --config-file="$here/session_bus.conf" -- \
        "$0" "$mode" $helper -- "$@" || status=$?
    exit "$status"
fi

case $mode in
keyring)
    eval "$(printf 'zorvex-test-password' | gnome-keyring-daemon --unlock --components=secrets)"
    gdbus wait --session --timeout 20 org.freedesktop.secrets
    ;;
silent)
    "$helper" &
    gdbus wait --session --timeout 20 org.freedesktop.secrets
    ;;
none) ;;
*)
    echo "unknown mode: $mode" >&2
    exit 2
    ;;
esac
exec "$@"
