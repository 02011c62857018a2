#!/usr/bin/env bash
# Cross-builds the Windows edition on Debian: build-windows/zorvex-client.exe, a program that
# runs from a folder holding only itself, the zip zorvex-client-<version>-win64.zip and the
# installer zorvex-client-<version>-setup.exe (when makensis is there).
# Installs what it needs first. Extra arguments go to the build (e.g. --target platform_tests).
#
# The window "main" needs the WebView2 SDK (its headers and WebView2Loader.dll), which is not a
# Debian package: NuGet's own client (`dotnet restore`) fetches it at the version pinned in
# cmake/webview2-sdk/WebView2Sdk.csproj into build-windows/webview2-sdk/. Without dotnet the
# edition is built without the window (the page then always opens in the browser).
#
# Signing: with the publisher's Authenticode certificate in the environment, the programs, the
# uninstaller and the installer are signed (packaging/windows/sign.sh says which variables:
# ZORVEX_SIGN_PKCS12, ZORVEX_SIGN_PASSWORD_FILE or ZORVEX_SIGN_PASSWORD, and optionally
# ZORVEX_SIGN_TIMESTAMP_URL); without it they are built unsigned.
#
# Beside what it makes it writes SHA256SUMS and zorvex-client-<version>-win64.cdx.json, the bill
# of materials (CycloneDX) of the third-party code inside. Every date written into a file is
# SOURCE_DATE_EPOCH (by default the last commit's), so builds of one commit give the same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
    SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || echo 1797465600)
fi
export SOURCE_DATE_EPOCH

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
if [[ -n ${ZORVEX_SIGN_PKCS12:-} ]]; then
    echo "signing with $ZORVEX_SIGN_PKCS12"
else
    echo "no signing certificate (ZORVEX_SIGN_PKCS12): the programs and the installer are unsigned"
fi
# Signed or not follows this run's environment: what the last run signed is made again.
rm -f build-windows/release/zorvex-client.exe build-windows/release/zorvex-client.com \
    build-windows/zorvex-client-*-setup.exe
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
    # What was made, and from what.
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-windows/CMakeCache.txt)
    (
        cd build-windows
        artefacts=(zorvex-client-"$version"-win64.zip release/zorvex-client.exe
                   release/zorvex-client.com)
        [[ -f zorvex-client-$version-setup.exe ]] && artefacts+=(zorvex-client-"$version"-setup.exe)
        components=()
        if [[ -n $sdk_dir ]]; then
            components+=(--component "WebView2Loader.dll (Microsoft WebView2 SDK):$sdk_version:BSD-3-Clause:pkg:nuget/Microsoft.Web.WebView2@$sdk_version")
        fi
        args=()
        for a in "${artefacts[@]}"; do args+=(--artefact "$a"); done
        python3 ../packaging/sbom.py --name zorvex-client --version "$version" \
            --output zorvex-client-"$version"-win64.cdx.json "${args[@]}" \
            --deb nlohmann-json3-dev --deb rapidjson-dev --deb libboost1.81-dev \
            --deb g++-mingw-w64-x86-64-posix --deb mingw-w64-x86-64-dev "${components[@]}"
        rm -f SHA256SUMS
        sha256sum zorvex-client-"$version"-win64.zip zorvex-client-"$version"-win64.cdx.json \
            $([[ -f zorvex-client-$version-setup.exe ]] && echo zorvex-client-"$version"-setup.exe) \
            >SHA256SUMS
        cat SHA256SUMS
    )
fi
