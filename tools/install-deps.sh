#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need.
# Safe to run again; it only installs what is missing.
set -euo pipefail

packages=(
    # build
    cmake g++ make pkg-config ca-certificates
    nlohmann-json3-dev rapidjson-dev libcurl4-openssl-dev libssl-dev libpcre2-dev
    # the API key in the Secret Service
    libsecret-1-dev
    # the panel's loopback server (Boost.Beast, header-only)
    libboost1.81-dev
    # desktop shell
    libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
    # the layout check (tools/format.sh)
    clang-format black
    # tests, benchmarks and fuzzing
    libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
    clang libclang-rt-14-dev
    xvfb xauth dbus dbus-x11 webkit2gtk-driver chromium python3 python3-dbus
    # a real Secret Service on a private session bus, for the credential store's tests
    gnome-keyring libglib2.0-bin
    # packaging: dpkg-shlibdeps for the .deb, systemd-analyze to check the user unit, the
    # manual page from --help, Debian's and the desktops' checks of the package, Authenticode
    # signing (and openssl for the test's throw-away certificate)
    dpkg-dev systemd help2man lintian desktop-file-utils appstream man-db osslsigncode openssl
    # the Windows edition, cross-built and tested under Wine
    g++-mingw-w64-x86-64-posix wine wine64 googletest nsis
)
# The Windows edition: the mingw-w64 cross compiler (posix threads), Wine to run its tests, and
# the header-only JSON libraries and GoogleTest's sources, which the cross build compiles itself.
# (libgnutls30 is what Wine's TLS uses, should a test ever reach https.)
windows_packages=(cmake make ca-certificates g++-mingw-w64-x86-64-posix wine wine64 libgnutls30
                  nlohmann-json3-dev rapidjson-dev libboost1.81-dev googletest nsis python3
                  osslsigncode openssl)
if [[ "${1:-}" == "--windows" ]]; then
    packages=("${windows_packages[@]}")
elif [[ "${1:-}" == "--runtime" ]]; then
    packages=(cmake g++ make pkg-config ca-certificates nlohmann-json3-dev rapidjson-dev
              libcurl4-openssl-dev libssl-dev libpcre2-dev libsecret-1-dev libboost1.81-dev libgtk-3-dev libwebkit2gtk-4.1-dev
              libayatana-appindicator3-dev
              # the demo: the stand-in backend and the demo scripts
              libcpp-httplib-dev python3
              # the package's checks (tools/package-check.sh)
              dpkg-dev help2man lintian desktop-file-utils appstream man-db)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    sudo=""
    [[ $(id -u) -eq 0 ]] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    [[ "${1:-}" == "--runtime" || "${1:-}" == "--windows" ]] || { sudo=""; [[ $(id -u) -eq 0 ]] || sudo="sudo";
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq nodejs npm; }
fi
