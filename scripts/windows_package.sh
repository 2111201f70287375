#!/usr/bin/env bash
# Windows delivery: builds the installer and the release archive (target windows_package of
# build-win64/, see cmake/windows_package.cmake) and tries them under Wine in a throwaway prefix:
# the archive's contents; a silent install, its files, Start menu entries and uninstall registry
# entry, bootflash.exe --version run from the installed place, a silent uninstall that leaves
# nothing behind; then an install into a chosen folder, an update that keeps to it, and an
# uninstall through the registered quiet command that keeps a user's file there. A step of
# scripts/windows.sh; skipped, with a message, where Debian offers no wine64 or nsis.
# Signing (scripts/sign_windows.sh): with SIGN_PKCS12 and its password named, the programs, the
# uninstaller and the installer are signed with that certificate and every signature is
# verified. Without, the release is built unsigned and checked to be so; then it is built once
# more, signed with a throwaway certificate made here, and every signature verified, as is the
# failure of a signed program changed afterwards.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/deps.sh"
cd "$root"
started=$SECONDS

for pkg in wine64 nsis; do
    if ! package_installable "$pkg"; then
        echo "windows package: skipped: $pkg has no install candidate on this system"
        exit 0
    fi
done
ensure_packages cmake make "${WINDOWS_PACKAGES[@]}" "${WINDOWS_INSTALLER_PACKAGES[@]}"

win="$root/build-win64"
cmake -S . -B "$win" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null

# The project's one version number, read here from its source rather than from the build.
version="$(sed -n '/^project(/,/)/p' CMakeLists.txt | sed -n 's/^ *VERSION \([0-9][0-9.]*\)$/\1/p')"
[ -n "$version" ] || { echo "windows package: FAILED: no VERSION in project()" >&2; exit 1; }
package="$win/package"
setup="$package/firmware-updaters-$version-setup.exe"
archive="$package/firmware-updaters-$version-windows.zip"
stage="$package/firmware-updaters-$version-windows"

# The delivery made anew, so that it is signed, or not, as this run's environment says.
build_package() {
    rm -rf "$stage" "$setup" "$archive"
    cmake --build "$win" -j "$(build_jobs)" --target windows_package
}
# none: built unsigned; caller: signed with the certificate the caller named, verified against
# the system's certificate authorities; throwaway: this script's own certificate, its own CA.
signing=none
[ -z "${SIGN_PKCS12:-}" ] || signing=caller
signing_ca=""
build_package

# What the build delivers (FILE|START MENU ENTRY, the entry empty for a console program) and what
# it could not, from the build's list.
held=()
while IFS='|' read -r state file entry; do
    case "$state" in
    held) held+=("$file|$entry") ;;
    missing)
        echo "windows package: $file is not built in build-win64: the installer and the archive" \
            "leave it${entry:+ and its Start menu entry \"$entry\"} out"
        ;;
    esac
done < "$package/programs.txt"

passed=0
failed=0
pass() { passed=$((passed + 1)); echo "  ok    $1"; }
fail() {
    failed=$((failed + 1))
    echo "  FAIL  $1" >&2
    shift
    for detail in "$@"; do printf '        %s\n' "$detail" >&2; done
}
check() {
    local label="$1"
    shift
    if "$@"; then pass "$label"; else fail "$label"; fi
}
# The same lines, in any order.
same_set() { [ "$(LC_ALL=C sort <<< "$1")" = "$(LC_ALL=C sort <<< "$2")" ]; }
# A valid Authenticode signature over FILE as it is now: SHA-256, with DESCRIPTION, its chain
# verified. osslsigncode's report goes to $work/verify.txt.
signature_valid() {
    local file="$1" description="$2"
    osslsigncode verify ${signing_ca:+-CAfile "$signing_ca"} -in "$file" > "$work/verify.txt" 2>&1 &&
        grep -q '^Message digest algorithm  *: SHA256' "$work/verify.txt" &&
        grep -qF "Text description: $description" "$work/verify.txt"
}
unsigned() {
    osslsigncode verify -in "$1" > "$work/verify.txt" 2>&1 || true
    grep -q 'No signature found' "$work/verify.txt"
}
# FILE signed (and verified) or not, as this run's signing says.
expect_signature() {
    local file="$1" description="$2" label
    label="$(basename "$file")"
    if [ "$signing" = none ]; then
        check "$label is not signed" unsigned "$file"
    elif signature_valid "$file" "$description"; then
        pass "$label is signed (SHA-256, \"$description\") and verifies"
    else
        fail "$label is signed (SHA-256, \"$description\") and verifies" "$(tail -n 5 "$work/verify.txt")"
    fi
}
# What each program is signed as: its Start menu entry, for the console program its name.
description_of() {
    local file="${1%%|*}" entry="${1#*|}"
    printf '%s' "${entry:-${file%.exe}}"
}
setup_description="Firmware updaters $version setup"
uninstaller_description="Firmware updaters uninstaller"
# Every program, and the installer, signed or not as wanted.
expect_release_signatures() {
    local program
    for program in "${held[@]}"; do
        expect_signature "$stage/${program%%|*}" "$(description_of "$program")"
    done
    expect_signature "$setup" "$setup_description"
}

files=()
entries=()
for program in "${held[@]}"; do
    files+=("${program%%|*}")
    entry="${program#*|}"
    [ -z "$entry" ] || entries+=("$entry")
done
expected_files="$(printf '%s\n' "${files[@]}" README.txt)"

echo "Windows installer and archive, version $version"
for always in bootflash.exe CorvanePanelBootloader.exe LumarisBootloader.exe FirmwareStation.exe; do
    check "the build delivers $always" grep -qx "$always" <<< "$expected_files"
done
check "$(basename "$setup") is made" test -s "$setup"
check "$(basename "$archive") is made" test -s "$archive"
check "the installer asks for elevation" grep -aq 'level="requireAdministrator"' "$setup"
for program in "${held[@]}"; do
    file="${program%%|*}"
    if grep -aq requireAdministrator "$stage/$file"; then
        fail "$file does not ask for elevation"
    elif [ -n "${program#*|}" ] && ! grep -aq 'level="asInvoker"' "$stage/$file"; then
        fail "$file, a window, runs asInvoker"
    else
        pass "$file runs as the user who starts it"
    fi
done

work="$(mktemp -d "${TMPDIR:-/tmp}/firmware-updaters-wine.XXXXXX")"
wine="$(command -v wine64 || echo /usr/lib/wine/wine64)"
wineserver="$(command -v wineserver || echo /usr/lib/wine/wineserver)"
# A prefix of its own; no display, no Wine messages, no offer to install Mono or Gecko, and no
# menu entries made in the real user's desktop for the shortcuts installed.
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
    if [ -d "$WINEPREFIX" ]; then
        "$wineserver" -k 2>/dev/null || true
        "$wineserver" -w 2>/dev/null || true
    fi
    # Nothing signed with the throwaway certificate may pass for a release: the next build
    # makes the delivery anew.
    if [ "$signing" = throwaway ]; then
        rm -rf "$stage" "$setup" "$archive"
    fi
}
trap cleanup EXIT

echo "Signatures ($([ "$signing" = none ] && echo "no certificate named" || echo "the certificate in SIGN_PKCS12"))"
expect_release_signatures

# Runs a Windows program to its end with stdout to $work/out; sets rc.
wine_run() {
    rc=0
    timeout 300 "$wine" "$@" > "$work/out" 2> "$work/err" || rc=$?
    tr -d '\r' < "$work/out" > "$work/out.txt"
}
# The uninstaller runs from a copy of itself and returns at once: the server ends (and has saved
# the registry) once the copy has.
settle() { "$wineserver" -w; }
drive="$WINEPREFIX/drive_c"
start_menu="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\firmware-updaters'
# Every file and folder of drive C: but Wine's own and the temporary ones (where the uninstaller
# leaves the folder of its copy for the next start of Windows to remove).
snapshot() {
    (cd "$drive" && find . \( -path ./windows -o -path './users/*/Temp' \) -prune -o -print |
        LC_ALL=C sort)
}
# A value of the uninstall entry, from `reg query`.
reg_value() { sed -n "s/^    $1    REG_[A-Z_]*    //p" "$work/reg.txt"; }
winpath() { printf 'Z:%s' "${1//\//\\}"; }

"$wine" wineboot --init > "$work/wineboot.log" 2>&1
settle
before="$(snapshot)"

echo "The archive"
mkdir "$work/unzipped"
listing="$(cmake -E tar tf "$archive" | sed 's:/$::')"
check "it holds one folder with the programs and the README" same_set "$listing" \
    "$(printf 'firmware-updaters-%s-windows\n' "$version"; sed "s:^:firmware-updaters-$version-windows/:" <<< "$expected_files")"
(cd "$work/unzipped" && cmake -E tar xf "$archive")
unzipped="$work/unzipped/firmware-updaters-$version-windows"
check "its README is the project's" cmp -s "$unzipped/README.txt" README.md
for file in "${files[@]}"; do
    check "its $file is the staged one" cmp -s "$unzipped/$file" "$stage/$file"
done
wine_run "$(winpath "$unzipped/bootflash.exe")" --version
check "its bootflash.exe --version, run where it was unpacked, prints bootflash $version" \
    test "$rc" -eq 0 -a "$(cat "$work/out.txt")" = "bootflash $version"

echo "Silent install into Program Files"
installed="$drive/Program Files/Firmware updaters"
win_installed='C:\Program Files\Firmware updaters'
wine_run "$setup" /S
settle
check "the installer ends with exit code 0" test "$rc" -eq 0
check "the folder holds the programs, the README and the uninstaller" same_set \
    "$(ls -A "$installed" 2>/dev/null)" "$(printf '%s\n' "$expected_files" uninstall.exe)"
for file in "${files[@]}" README.txt; do
    check "$file is the built one" cmp -s "$installed/$file" "$stage/$file"
done
new_links="$(comm -13 <(echo "$before") <(snapshot) | sed -n 's:^\./ProgramData/Microsoft/Windows/Start Menu/Programs/::p')"
check "a Start menu entry for every user, for each window (${entries[*]})" same_set "$new_links" \
    "$(printf '%s.lnk\n' "${entries[@]}")"
for program in "${held[@]}"; do
    file="${program%%|*}"
    entry="${program#*|}"
    [ -n "$entry" ] || continue
    # The .lnk keeps its paths in UTF-16: without the zero bytes they read as text.
    check "\"$entry\" starts $file in the installed folder" \
        grep -aqF "$win_installed\\$file" <(tr -d '\0' < "$start_menu/$entry.lnk")
done
wine_run reg query "$key"
tr -d '\r' < "$work/out" > "$work/reg.txt"
if [ "$rc" -eq 0 ]; then
    size_kib=$(($(cat "$installed"/* | wc -c) / 1024))
    estimated=$(($(reg_value EstimatedSize)))
    if [ "$(reg_value DisplayName)" = "Firmware updaters" ] && [ "$(reg_value DisplayVersion)" = "$version" ] &&
        [ -n "$(reg_value Publisher)" ] && [ "$(reg_value InstallLocation)" = "$win_installed" ] &&
        [ "$(reg_value DisplayIcon)" = "$win_installed\\uninstall.exe,0" ] &&
        [ "$(reg_value UninstallString)" = "\"$win_installed\\uninstall.exe\"" ] &&
        [ "$(reg_value QuietUninstallString)" = "\"$win_installed\\uninstall.exe\" /S" ] &&
        [ "$estimated" -ge $((size_kib - 1)) ] && [ "$estimated" -le $((size_kib + 1)) ]; then
        pass "the uninstall entry: name, version $version, publisher, icon, commands, size ($estimated KiB)"
    else
        fail "the uninstall entry" "files: $size_kib KiB" "$(cat "$work/reg.txt")"
    fi
else
    fail "the uninstall entry is registered" "$(cat "$work/out.txt")"
fi
wine_run "$win_installed\\bootflash.exe" --version
check "the installed bootflash.exe --version prints bootflash $version" \
    test "$rc" -eq 0 -a "$(cat "$work/out.txt")" = "bootflash $version"
expect_signature "$installed/uninstall.exe" "$uninstaller_description"

echo "Silent uninstall"
wine_run "$win_installed\\uninstall.exe" /S
settle
check "the uninstaller ends with exit code 0" test "$rc" -eq 0
check "the folder has gone" test ! -e "$installed"
wine_run reg query "$key"
check "the uninstall entry has gone" test "$rc" -ne 0
check "the registry names the programs nowhere" \
    test -z "$(grep -ailE 'firmware.updaters|bootflash|CorvanePanel|Lumaris' "$WINEPREFIX"/*.reg)"
after="$(snapshot)"
if [ "$after" = "$before" ]; then
    pass "drive C: is as it was before the install (files, Start menu)"
else
    fail "drive C: is as it was before the install" "$(diff <(echo "$before") <(echo "$after") | head -20)"
fi

echo "An install into a chosen folder, an update, and the quiet uninstall command"
chosen="$drive/Tools/FirmwareUpdaters"
wine_run "$setup" /S '/D=C:\Tools\FirmwareUpdaters'
settle
check "/D installs into the chosen folder" test "$rc" -eq 0 -a -f "$chosen/bootflash.exe"
echo "kept" > "$chosen/notes.txt"
wine_run "$setup" /S
settle
check "an update without /D goes into the same folder" \
    test "$rc" -eq 0 -a -f "$chosen/uninstall.exe" -a ! -e "$installed"
wine_run reg query "$key"
tr -d '\r' < "$work/out" > "$work/reg.txt"
quiet="$(reg_value QuietUninstallString)"
if [[ "$quiet" =~ ^\"([^\"]+)\"\ (.*)$ ]]; then
    read -r -a quiet_args <<< "${BASH_REMATCH[2]}"
    wine_run "${BASH_REMATCH[1]}" "${quiet_args[@]}"
    settle
    check "the quiet uninstall command removes what was installed and keeps the user's file" \
        same_set "$(ls -A "$chosen" 2>/dev/null)" notes.txt
else
    fail "the quiet uninstall command is \"PROGRAM\" ARGUMENTS" "$quiet"
fi
wine_run reg query "$key"
check "the uninstall entry has gone" test "$rc" -ne 0
rm -rf "$drive/Tools"
check "drive C: is as it was before, the user's file aside" test "$(snapshot)" = "$before"

if [ "$signing" = none ]; then
    echo "Signing with a throwaway certificate"
    keys="$work/keys"
    (umask 077 && mkdir "$keys" && head -c 24 /dev/urandom | base64 > "$keys/password")
    openssl req -x509 -newkey rsa:3072 -nodes -keyout "$keys/key.pem" -out "$keys/cert.pem" \
        -days 2 -subj "/CN=Firmware updaters throwaway test signing" \
        -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
        > "$work/openssl.log" 2>&1
    openssl pkcs12 -export -inkey "$keys/key.pem" -in "$keys/cert.pem" -out "$keys/sign.p12" \
        -passout "file:$keys/password" >> "$work/openssl.log" 2>&1
    signing=throwaway
    signing_ca="$keys/cert.pem"
    rc=0
    (export SIGN_PKCS12="$keys/sign.p12" SIGN_PASSWORD_FILE="$keys/password" && build_package) \
        > "$work/signed-build.log" 2>&1 || rc=$?
    check "the release builds signed when SIGN_PKCS12 and SIGN_PASSWORD_FILE are named" test "$rc" -eq 0
    expect_release_signatures
    rm -rf "$work/unzipped" && mkdir "$work/unzipped"
    (cd "$work/unzipped" && cmake -E tar xf "$archive")
    for file in "${files[@]}"; do
        check "the archive's $file is the signed one" cmp -s "$unzipped/$file" "$stage/$file"
    done
    wine_run "$setup" /S '/D=C:\Signed'
    settle
    check "the signed installer installs (exit code 0)" test "$rc" -eq 0
    expect_signature "$drive/Signed/uninstall.exe" "$uninstaller_description"
    for file in "${files[@]}"; do
        check "the installed $file is the signed one" cmp -s "$drive/Signed/$file" "$stage/$file"
    done
    wine_run 'C:\Signed\uninstall.exe' /S
    settle
    check "the signed uninstaller removes what was installed" test "$rc" -eq 0 -a ! -e "$drive/Signed"
    # One byte of the code changed after signing: the digest no longer matches.
    cp "$stage/bootflash.exe" "$work/changed.exe"
    byte=$(od -An -tu1 -j 4096 -N 1 "$work/changed.exe" | tr -d ' ')
    printf "\\$(printf '%03o' $((byte ^ 1)))" | dd of="$work/changed.exe" bs=1 seek=4096 conv=notrunc 2>/dev/null
    if cmp -s "$work/changed.exe" "$stage/bootflash.exe"; then
        fail "bootflash.exe changed after signing" "the byte at 4096 is unchanged"
    elif signature_valid "$work/changed.exe" bootflash; then
        fail "bootflash.exe changed after signing fails verification"
    else
        pass "bootflash.exe changed after signing fails verification"
    fi
    # And the release is made again unsigned, as this run found it.
    signing=none
    signing_ca=""
    build_package > "$work/unsigned-build.log" 2>&1
fi

echo "windows package: $passed passed, $failed failed ($((SECONDS - started)) s)"
if [ "$failed" -ne 0 ]; then
    echo "windows package: FAILED; the Wine prefix is kept in $work" >&2
    exit 1
fi
cleanup
rm -rf "$work"
