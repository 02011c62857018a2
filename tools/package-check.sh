#!/usr/bin/env bash
# Builds the Debian package, checks it the way Debian and software centres do (lintian with no
# error or warning, desktop-file-validate on the desktop entry, appstreamcli on the metainfo, the
# manual page against --help), checks SHA256SUMS and the bill of materials written beside it,
# installs it with apt as a user would, and checks the installed program and files:
# `zorvex-client --version` from /usr/bin, the example settings, the desktop entry, the icons and
# the systemd user unit. CI runs it; on a machine where the package was not installed before, it
# is removed again at the end (--keep leaves it installed).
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
# Every date inside the package is the last commit's, so packages of one commit are the same.
if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
    SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || echo 1797465600)
fi
export SOURCE_DATE_EPOCH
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

fail() { echo "package-check: $*" >&2; exit 1; }
# Debian's own checks: no error and no warning (an info or a pedantic note is no fault).
lintian_out=$(lintian --fail-on error,warning "$build/$deb" 2>&1) ||
    fail "lintian: $lintian_out"
echo "lintian: ${lintian_out:-no tag}"
dpkg-deb --field "$build/$deb" Recommends | grep -qx 'fonts-noto-color-emoji' ||
    fail "the package does not recommend fonts-noto-color-emoji"
[[ $(dpkg-deb --field "$build/$deb" Section) == utils ]] || fail "section is not utils"
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -R "$build/$deb" "$unpacked"
for script in preinst postinst prerm postrm; do
    [[ ! -e $unpacked/DEBIAN/$script ]] || fail "the package has a $script script"
done
module_dir=$unpacked/usr/lib/zorvex-client
[[ -f $module_dir/libzorvex-desktop.so ]] || fail "the desktop module is not in /usr/lib/zorvex-client"
for entry in "$unpacked"/usr/share/applications/*.desktop; do
    desktop-file-validate "$entry" || fail "desktop-file-validate: $entry"
    # A join file opens with the program: the entry takes a file and names the join file's type.
    grep -qx 'MimeType=application/x-zorvex-join;' "$entry" || fail "$entry does not open join files"
    grep -qx 'Exec=zorvex-client %f' "$entry" || fail "$entry does not pass the file on"
done
mime=("$unpacked"/usr/share/mime/packages/*.xml)
[[ -f ${mime[0]} ]] || fail "no MIME type for join files"
python3 - "${mime[0]}" <<'PY' || fail "the join file's MIME type is wrong: ${mime[0]}"
import sys, xml.etree.ElementTree as ET
ns = {"m": "http://www.freedesktop.org/standards/shared-mime-info"}
kind = ET.parse(sys.argv[1]).getroot().find("m:mime-type", ns)
assert kind.get("type") == "application/x-zorvex-join", kind.attrib
assert [g.get("pattern") for g in kind.findall("m:glob", ns)] == ["*.zorvex"]
PY
metainfo=("$unpacked"/usr/share/metainfo/*.metainfo.xml)
[[ -f ${metainfo[0]} ]] || fail "no metainfo file"
# No network: the addresses in it (the screenshot) are not fetched.
appstreamcli validate --no-net --pedantic "${metainfo[@]}" || fail "appstreamcli: ${metainfo[*]}"
# The changelog's version is the package's.
changelog_version=$(zcat "$unpacked/usr/share/doc/zorvex-client/changelog.gz" |
    sed -n '1s/^zorvex-client (\([^)]*\)).*/\1/p')
[[ $changelog_version == "$version" ]] || fail "the changelog is at $changelog_version"
# The manual page says what --help says: every option in one is in the other.
manual=$(zcat "$unpacked/usr/share/man/man1/zorvex-client.1.gz" | MANWIDTH=200 man -l - 2>/dev/null)
for option in $("$build/zorvex-client" --help | grep -o -- '^  --[a-z-]*'); do
    grep -q -- "$option" <<<"$manual" || fail "the manual page lacks $option"
done
# What was built and from what: the checksums hold and the bill of materials names every part.
(cd "$build" && sha256sum --check --strict SHA256SUMS) || fail "SHA256SUMS does not hold"
grep -q "  $deb\$" "$build/SHA256SUMS" || fail "SHA256SUMS does not list $deb"
python3 - "$build/${deb%.deb}.cdx.json" "$build/$deb" <<'PY' || fail "the bill of materials is wrong"
import hashlib, json, sys
bom = json.load(open(sys.argv[1]))
assert bom["bomFormat"] == "CycloneDX", bom
names = {c["name"]: c for c in bom["components"]}
for part in ("nlohmann/json", "RapidJSON", "Boost (Beast, Asio and the headers they use)"):
    assert names[part]["version"] and names[part]["licenses"], part
deb = open(sys.argv[2], "rb").read()
file = names[sys.argv[2].rsplit("/", 1)[-1]]
assert file["hashes"][0]["content"] == hashlib.sha256(deb).hexdigest(), file
PY

was_installed=0
dpkg-query -W -f='${Status}' zorvex-client 2>/dev/null | grep -q "install ok installed" && was_installed=1
install_deb() {
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "$PWD/$build/$deb"
}
install_deb || { $sudo apt-get update -qq && install_deb; }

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
