#!/usr/bin/env bash
# Builds the Debian package, installs it with apt as a user would, and checks the installed
# program and files: `zorvex-client --version` from /usr/bin, the example settings, the desktop
# entry, the icons and the systemd user unit. CI runs it; on a machine where the package was not
# installed before, it is removed again at the end (--keep leaves it installed).
#
#   tools/package-check.sh [--keep] [BUILD_DIR]      (BUILD_DIR defaults to build-package)
set -euo pipefail
cd "$(dirname "$0")/.."
keep=0
if [[ ${1:-} == --keep ]]; then keep=1; shift; fi
build=${1:-build-package}
sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"

tools/install-deps.sh --runtime
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZORVEX_BUILD_TESTS=OFF \
    -DZORVEX_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target zorvex-client
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
deb="zorvex-client_${version}_${arch}.deb"
rm -f "$build/$deb"
(cd "$build" && cpack -G DEB)
[[ -f $build/$deb ]] || { echo "package-check: cpack did not make $deb" >&2; exit 1; }

echo "== $deb"
dpkg-deb --field "$build/$deb"
dpkg-deb --contents "$build/$deb"

was_installed=0
dpkg-query -W -f='${Status}' zorvex-client 2>/dev/null | grep -q "install ok installed" && was_installed=1
install_deb() {
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "$PWD/$build/$deb"
}
install_deb || { $sudo apt-get update -qq && install_deb; }

fail() { echo "package-check: $*" >&2; exit 1; }
out=$(/usr/bin/zorvex-client --version)
[[ $out == "zorvex-client $version" ]] || fail "--version printed '$out'"
for f in /usr/share/doc/zorvex-client/watcher.config.example.json \
         /usr/lib/systemd/user/zorvex-client-headless.service \
         /usr/share/applications/*.desktop \
         /usr/share/icons/hicolor/128x128/apps/*.png; do
    [[ -f $f ]] || fail "$f is missing"
done
dpkg -L zorvex-client | grep -q '\.desktop$' || fail "no .desktop file in the package"
dpkg -L zorvex-client | grep -q '/icons/hicolor/' || fail "no icon in the package"
# The window lives in a module the program loads from its library folder.
module=$(dpkg -L zorvex-client | grep '/zorvex-client/libzorvex-desktop\.so$' || true)
[[ -n $module && -f $module ]] || fail "no desktop module in the package"
if ldd "$module" | grep -q 'not found'; then fail "the desktop module misses a library"; fi
if command -v systemd-analyze >/dev/null; then
    runtime=$(mktemp -d)
    report=$(XDG_RUNTIME_DIR=$runtime systemd-analyze --user verify \
        /usr/lib/systemd/user/zorvex-client-headless.service 2>&1 || true)
    rm -rf "$runtime"
    if grep -q zorvex-client-headless <<<"$report"; then fail "unit check: $report"; fi
fi
echo "package-check: $deb installs and runs: $out"

if ((!keep && !was_installed)); then
    DEBIAN_FRONTEND=noninteractive $sudo apt-get remove -y -qq zorvex-client >/dev/null
fi
