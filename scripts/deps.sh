# Sourced by scripts/play and scripts/test: installs, with apt-get, whichever build
# dependencies this machine lacks (through sudo when not run as root), then configures and
# builds into build/.

zorv_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

zorv_install_missing() {
    local missing=()
    command -v cmake >/dev/null 2>&1 || missing+=(cmake)
    command -v ninja >/dev/null 2>&1 || missing+=(ninja-build)
    command -v g++ >/dev/null 2>&1 || missing+=(g++)
    [ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
    command -v inform6 >/dev/null 2>&1 || missing+=(inform6-compiler)
    [ -f /usr/share/inform6/library/parser.h ] || missing+=(inform6-library)
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    echo "Installing missing packages: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# zorv_build [DIR [CMAKE-OPTION...]]: configures and builds into DIR (default build/).
zorv_build() {
    local dir="${1:-$zorv_root/build}"
    [ $# -gt 0 ] && shift
    zorv_install_missing || return 1
    cmake -S "$zorv_root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null || return 1
    cmake --build "$dir" -j "$(nproc)" || return 1
}
