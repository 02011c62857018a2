#!/usr/bin/env bash
# Signs Windows programs in place with Authenticode (osslsigncode), when the publisher's
# certificate is given through the environment:
#
#   ZORVEX_SIGN_PKCS12         the certificate with its private key, a PKCS#12 file (.pfx, .p12)
#   ZORVEX_SIGN_PASSWORD_FILE  a file holding its password, or
#   ZORVEX_SIGN_PASSWORD       the password itself (handed over in a file, never on a command
#                              line)
#   ZORVEX_SIGN_TIMESTAMP_URL  optional: an RFC 3161 time-stamping service, so the signatures
#                              stay valid after the certificate expires
#
# Without ZORVEX_SIGN_PKCS12 it changes nothing and succeeds: the build goes on unsigned. The
# build (cmake/packaging-windows.cmake) runs it on the stripped programs, and makensis on the
# uninstaller before packing it and on the finished installer.
#
#   packaging/windows/sign.sh FILE...
set -euo pipefail
[[ -n ${ZORVEX_SIGN_PKCS12:-} ]] || exit 0
command -v osslsigncode >/dev/null || { echo "sign.sh: osslsigncode not found" >&2; exit 1; }

args=(sign -pkcs12 "$ZORVEX_SIGN_PKCS12" -h sha256 -n "Zorvex Client"
      -i "${ZORVEX_SIGN_URL:-https://stats.zorvex.gg}")
if [[ -n ${ZORVEX_SIGN_TIMESTAMP_URL:-} ]]; then
    args+=(-ts "$ZORVEX_SIGN_TIMESTAMP_URL")
elif [[ -n ${SOURCE_DATE_EPOCH:-} ]]; then
    # No time-stamp: the signing time is the commit's, so signing gives the same bytes again.
    args+=(-time "$SOURCE_DATE_EPOCH")
fi
password_file=${ZORVEX_SIGN_PASSWORD_FILE:-}
if [[ -z $password_file ]]; then
    # Through a file only this user reads, so the password shows in no process list.
    password_file=$(mktemp)
    trap 'rm -f "$password_file"' EXIT
    printf '%s' "${ZORVEX_SIGN_PASSWORD:-}" >"$password_file"
fi
for file in "$@"; do
    signed="$file.signing"
    rm -f "$signed"
    osslsigncode "${args[@]}" -readpass "$password_file" -in "$file" -out "$signed" >/dev/null ||
        { rm -f "$signed"; echo "sign.sh: signing $file failed" >&2; exit 1; }
    mv -f "$signed" "$file"
done
