#!/usr/bin/env bash
# Signs Windows programs in place (Authenticode, SHA-256) with osslsigncode, when a certificate
# is named; otherwise leaves them as they are. The release build calls it for the staged
# programs, the uninstaller and the installer (cmake/windows_package.cmake).
#   SIGN_PKCS12         the PKCS#12 file with the certificate, its chain and the private key
#   SIGN_PASSWORD_FILE  a file whose first line is that file's password, or
#   SIGN_PASSWORD       the password itself (written to a private temporary file, so that it
#                       never shows on a command line)
#   SIGN_TIMESTAMP_URL  an RFC 3161 time-stamp server; none: the signature carries no time
#                       stamp and so lapses with the certificate
# sign_windows.sh DESCRIPTION FILE...
set -euo pipefail

if [ -z "${SIGN_PKCS12:-}" ]; then
    exit 0
fi
if [ $# -lt 2 ]; then
    echo "usage: sign_windows.sh DESCRIPTION FILE..." >&2
    exit 2
fi
description="$1"
shift
if [ ! -r "$SIGN_PKCS12" ]; then
    echo "sign_windows.sh: SIGN_PKCS12: cannot read $SIGN_PKCS12" >&2
    exit 1
fi
osslsigncode="$(command -v osslsigncode || true)"
if [ -z "$osslsigncode" ]; then
    echo "sign_windows.sh: osslsigncode is not installed (Debian package osslsigncode)" >&2
    exit 1
fi

secret=""
cleanup() {
    if [ -n "$secret" ]; then
        rm -f "$secret"
    fi
}
trap cleanup EXIT
if [ -n "${SIGN_PASSWORD_FILE:-}" ]; then
    password_file="$SIGN_PASSWORD_FILE"
elif [ -n "${SIGN_PASSWORD+set}" ]; then
    secret="$(umask 077 && mktemp "${TMPDIR:-/tmp}/sign-password.XXXXXX")"
    printf '%s\n' "$SIGN_PASSWORD" > "$secret"
    password_file="$secret"
else
    echo "sign_windows.sh: SIGN_PKCS12 is named but neither SIGN_PASSWORD_FILE nor SIGN_PASSWORD" >&2
    exit 1
fi

timestamp=()
if [ -n "${SIGN_TIMESTAMP_URL:-}" ]; then
    timestamp=(-ts "$SIGN_TIMESTAMP_URL")
fi
for file in "$@"; do
    # Written beside the file and moved over it only once signed: a failure leaves no half.
    signed="$file.signed"
    rm -f "$signed"
    if ! "$osslsigncode" sign -pkcs12 "$SIGN_PKCS12" -readpass "$password_file" -h sha256 \
        -n "$description" "${timestamp[@]}" -in "$file" -out "$signed" > "$signed.log" 2>&1; then
        cat "$signed.log" >&2
        rm -f "$signed" "$signed.log"
        echo "sign_windows.sh: FAILED to sign $file" >&2
        exit 1
    fi
    rm -f "$signed.log"
    mv "$signed" "$file"
    echo "signed $(basename "$file")"
done
