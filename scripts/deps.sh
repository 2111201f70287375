# Sourced by the other scripts: installs Debian packages that are missing, with apt-get as
# root or through sudo, and skips those already present.

ensure_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$pkg")
        fi
    done
    if [ ${#missing[@]} -eq 0 ]; then
        return 0
    fi
    echo "Installing: ${missing[*]}"
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        sudo="sudo"
    fi
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# What every build needs: compiler, CMake, Qt 6 (Widgets, SVG, serial port listing), hidapi,
# libcrypto (SHA-256), GoogleTest, Google Benchmark, and the fonts the windows are laid out for.
BUILD_PACKAGES=(
    g++ cmake make pkg-config
    qt6-base-dev qt6-svg-dev qt6-serialport-dev libqt6svg6
    libhidapi-dev libssl-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    fonts-liberation2 fonts-dejavu-core
)

# The fuzz targets: clang and its runtime libraries (libFuzzer, the sanitizers).
FUZZ_PACKAGES=(clang libclang-rt-14-dev)

build_jobs() {
    nproc 2>/dev/null || echo 2
}

# The Windows build and its runs under Wine: the mingw-w64 cross compiler (POSIX threads, which
# the standard threads need), 64-bit Wine, the window's figures and icon rendered at build time
# (rsvg-convert, netpbm, icotool), GoogleTest's sources for the window's test program, and a
# virtual display to run the window on (which also takes its screenshot, through netpbm), and
# Wine's own fonts, without which the title bars' buttons are drawn as stray glyphs, and the
# face that stands in for the windows' Segoe UI (Liberation Sans Narrow, in fonts-liberation).
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix wine64 librsvg2-bin netpbm icoutils googletest xvfb
    fonts-wine fonts-liberation)
# The Windows installer (makensis), and signing (osslsigncode; openssl makes the test's
# throwaway certificate); the release archive needs only CMake.
WINDOWS_INSTALLER_PACKAGES=(nsis osslsigncode openssl)

# True when apt can install PKG: installed already, or offered by the package lists (read
# afresh once when they do not know it, as on a new machine).
package_installable() {
    local pkg="$1" candidate sudo=""
    if dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
        return 0
    fi
    candidate="$(apt-cache policy "$pkg" 2>/dev/null | awk '/Candidate:/ {print $2}')"
    if [ -z "$candidate" ] || [ "$candidate" = "(none)" ]; then
        if [ "$(id -u)" -ne 0 ]; then
            sudo="sudo"
        fi
        $sudo apt-get update -qq
        candidate="$(apt-cache policy "$pkg" 2>/dev/null | awk '/Candidate:/ {print $2}')"
    fi
    [ -n "$candidate" ] && [ "$candidate" != "(none)" ]
}
