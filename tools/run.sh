#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds Zorvex Client and starts it. Arguments are passed to
# the program (for example --headless). The build folder is build/, or $ZORVEX_BUILD_DIR.
#
# When no watcher.config.json exists in any place the program searches, a demo runs instead:
# a stand-in backend on loopback, an emulator log that gains a race every few seconds, and the
# program pointed at both, all inside a temporary folder (tools/demo/demo.py). Ctrl-C ends it.
set -euo pipefail
caller=$PWD  # the program's working folder, which it searches for settings
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
tools/install-deps.sh --runtime
build=${ZORVEX_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORVEX_BUILD_TESTS=OFF \
    -DZORVEX_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target zorvex-client zorvex-standin
client=$(realpath "$build/zorvex-client")
standin=$(realpath "$build/tools/zorvex-standin")
cd "$caller"

# Options that need no settings go straight to the program.
case "${1:-}" in
    --help | -h | --version | --parse-log) exec "$client" "$@" ;;
esac

# The places the program tries, in its order: the per-user folder, the executable's folder, its
# resources sub-folder, the working folder, and the nearest of the executable's folder and its
# four parents that holds one.
settings_candidates() {
    local name=watcher.config.json
    if [[ -n ${APPDATA:-} ]]; then
        echo "$APPDATA/zorvex-client/$name"
    elif [[ ${XDG_CONFIG_HOME:-} == /* ]]; then
        echo "$XDG_CONFIG_HOME/zorvex-client/$name"
    elif [[ -n ${HOME:-} ]]; then
        echo "$HOME/.config/zorvex-client/$name"
    fi
    local folder
    folder=$(dirname "$client")
    echo "$folder/$name"
    echo "$folder/resources/$name"
    echo "$caller/$name"
    local i
    for ((i = 0; i < 5; i++)); do
        if [[ -e $folder/$name ]]; then
            echo "$folder/$name"
            break
        fi
        [[ $folder == / ]] && break
        folder=$(dirname "$folder")
    done
}

while IFS= read -r candidate; do
    if [[ -f $candidate && -r $candidate ]]; then
        exec "$client" "$@"
    fi
done < <(settings_candidates)

echo "No watcher.config.json found: starting the demo (see README.md, \"Settings\", to set up your own)."
demo_args=()
if [[ " $* " != *" --headless "* && -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
    echo "No display: the demo runs headless."
    demo_args+=(--headless)
fi
for arg in "$@"; do
    case "$arg" in
        --headless) demo_args+=(--headless) ;;
        *) echo "run.sh: $arg is not available in the demo; ignored" >&2 ;;
    esac
done
exec python3 "$root/tools/demo/demo.py" --client "$client" --standin "$standin" "${demo_args[@]}"
