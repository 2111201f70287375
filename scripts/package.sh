#!/usr/bin/env bash
# Builds the .deb from build/ and checks it: the layout `cmake --install` gives, the package's
# contents and dependencies, and the three desktop entries. A step of scripts/test.sh.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/deps.sh"
ensure_packages dpkg-dev desktop-file-utils lintian
build="${HOST_BUILD:-$root/build}"
work="$build/package"
rm -rf "$work"
mkdir -p "$work"

fail() { echo "package: $*" >&2; exit 1; }

# The installed layout, in a staging folder.
stage="$work/stage"
cmake --install "$build" --prefix "$stage" >/dev/null
expected=(
    bin/CorvanePanelBootloader bin/LumarisBootloader bin/FirmwareStation bin/bootflash bin/boardsim
    libexec/bootflash/bootflash-ports.so
    share/applications/corvane-panel-bootloader.desktop share/applications/lumaris-bootloader.desktop
    share/applications/firmware-station.desktop
    lib/udev/rules.d/60-lumaris-bootloader.rules
    share/doc/firmware-updaters/README.md
    share/doc/firmware-updaters/copyright share/doc/firmware-updaters/changelog.gz
    share/man/man1/bootflash.1.gz share/man/man1/boardsim.1.gz
    share/bash-completion/completions/bootflash
    share/icons/hicolor/scalable/apps/corvane-panel-bootloader.svg
    share/icons/hicolor/scalable/apps/lumaris-bootloader.svg
    share/icons/hicolor/scalable/apps/firmware-station.svg
)
for size in 16 32 48 64 128 256; do
    for app in corvane-panel-bootloader lumaris-bootloader firmware-station; do
        expected+=("share/icons/hicolor/${size}x${size}/apps/$app.png")
    done
done
for f in "${expected[@]}"; do
    [ -e "$stage/$f" ] || fail "cmake --install does not install $f"
done
desktop-file-validate "$stage/share/applications/corvane-panel-bootloader.desktop" \
    "$stage/share/applications/lumaris-bootloader.desktop" \
    "$stage/share/applications/firmware-station.desktop" || fail "a desktop entry does not validate"
# Each menu entry starts a program the package installs, and names an icon it installs.
for entry in "$stage"/share/applications/*.desktop; do
    exec_name="$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")"
    icon_name="$(sed -n 's/^Icon=//p' "$entry")"
    [ -x "$stage/bin/$exec_name" ] || fail "$(basename "$entry") starts $exec_name, which is not installed"
    [ -e "$stage/share/icons/hicolor/scalable/apps/$icon_name.svg" ] ||
        fail "$(basename "$entry") names the icon $icon_name, which is not installed"
done
echo "install layout: ${#expected[@]} files in place, the three desktop entries valid"

# The package.
(cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work" >/dev/null)
deb="$(ls "$work"/*.deb | head -n1)"
[ -f "$deb" ] || fail "cpack made no .deb"
contents="$(dpkg-deb -c "$deb")"
for f in "${expected[@]}"; do
    grep -q "\./usr/$f\$" <<<"$contents" || fail "$(basename "$deb") lacks /usr/$f"
done
depends="$(dpkg-deb -f "$deb" Depends)"
for lib in libqt6widgets6 libqt6svg6 libqt6serialport6 libhidapi-hidraw0 libc6 libstdc++6; do
    grep -q "$lib" <<<"$depends" || fail "$(basename "$deb") does not depend on $lib (Depends: $depends)"
done
dpkg-deb -I "$deb" postinst >/dev/null || fail "$(basename "$deb") has no postinst"
echo "package: $(basename "$deb") ($(du -h "$deb" | cut -f1)), Depends: $depends"
# Debian's own checks of the package: no error may remain.
lintian --fail-on error "$deb" ||
    fail "lintian finds errors in $(basename "$deb")"
echo "lintian: no errors"
