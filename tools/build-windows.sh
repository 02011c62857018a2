#!/usr/bin/env bash
# Cross-builds the Windows edition on Debian: build-windows/zorvex-client.exe, a program that
# runs from a folder holding only itself, the zip zorvex-client-<version>-win64.zip and the
# installer zorvex-client-<version>-setup.exe (when makensis is there).
# Installs what it needs first. Extra arguments go to the build (e.g. --target config_tests).
#
# The window "main" needs the WebView2 SDK (its headers and WebView2Loader.dll), which is not a
# Debian package: NuGet's own client (`dotnet restore`) fetches it at the version pinned in
# cmake/webview2-sdk/WebView2Sdk.csproj into build-windows/webview2-sdk/. Without dotnet the
# edition is built without the window (the page then always opens in the browser).
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh --windows
jobs=$(nproc)

sdk_project=cmake/webview2-sdk/WebView2Sdk.csproj
sdk_version=$(sed -n 's/.*Include="Microsoft.Web.WebView2" Version="\([^"]*\)".*/\1/p' "$sdk_project")
sdk_cache=$PWD/build-windows/webview2-sdk
sdk_dir=$sdk_cache/packages/microsoft.web.webview2/$sdk_version
if [[ ! -f $sdk_dir/build/native/include/WebView2.h ]]; then
    if command -v dotnet >/dev/null; then
        mkdir -p "$sdk_cache"
        DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1 \
            dotnet restore "$sdk_project" --packages "$sdk_cache/packages" \
            -p:BaseIntermediateOutputPath="$sdk_cache/obj/" >"$sdk_cache/restore.log" 2>&1 ||
            echo "restoring the WebView2 SDK failed (build-windows/webview2-sdk/restore.log): building without the window"
    else
        echo "dotnet not found: building without the WebView2 window (the page opens in the browser)"
    fi
fi
[[ -f $sdk_dir/build/native/include/WebView2.h ]] || sdk_dir=

cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORVEX_WERROR=ON \
    -DZORVEX_BUILD_BENCH=OFF -DZORVEX_BUILD_FUZZ=OFF -DZORVEX_WEBVIEW2_SDK="$sdk_dir" >/dev/null
cmake --build build-windows -j"$jobs" "$@"
if [[ $# -eq 0 ]]; then
    (cd build-windows && cpack -G ZIP >/dev/null)
    ls -l build-windows/zorvex-client.exe build-windows/zorvex-client-*-win64.zip
    if command -v makensis >/dev/null; then
        cmake --build build-windows --target installer >/dev/null
        ls -l build-windows/zorvex-client-*-setup.exe
    else
        echo "makensis not found (apt install nsis): no installer"
    fi
fi
