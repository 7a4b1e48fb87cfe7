# Sourced by scripts/play and scripts/test: installs, with apt-get, whichever Debian packages
# this machine lacks for playing or for building and testing everything (through sudo when
# not run as root), and configures and builds into build/.

zorv_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# zorv_missing_packages play|test: the packages that are missing, one a line. play: building
# the interpreters (with the terminal's libedit and terminfo, zorv-remote's JSON library and
# expat, which reads the debug file naming a profile's stacks) and the demo game. test: that
# and what the tests use (GoogleTest, tmux for the tests at a terminal, the current Unicode
# data for the width table's test, groff for the manual page, dpkg-dev and lintian for the
# Debian package, and for the real clients of zorv-remote: Python with Tornado, Chromium and
# Node.js with npm).
zorv_missing_packages() {
    command -v cmake >/dev/null 2>&1 || echo cmake
    command -v ninja >/dev/null 2>&1 || echo ninja-build
    command -v g++ >/dev/null 2>&1 || echo g++
    command -v inform6 >/dev/null 2>&1 || echo inform6-compiler
    [ -f /usr/share/inform6/library/parser.h ] || echo inform6-library
    [ -f /usr/include/editline/readline.h ] || echo libedit-dev
    [ -f /usr/include/term.h ] || echo libncurses-dev
    [ -f /usr/include/nlohmann/json.hpp ] || echo nlohmann-json3-dev
    [ -f /usr/include/expat.h ] || echo libexpat1-dev
    [ "$1" = test ] || return 0
    [ -f /usr/include/gtest/gtest.h ] || echo libgtest-dev
    command -v tmux >/dev/null 2>&1 || echo tmux
    [ -f /usr/share/unicode/EastAsianWidth.txt ] || echo unicode-data
    command -v groff >/dev/null 2>&1 || echo groff-base
    command -v dpkg-shlibdeps >/dev/null 2>&1 || echo dpkg-dev
    command -v lintian >/dev/null 2>&1 || echo lintian
    [ -x /usr/bin/python3 ] || echo python3
    /usr/bin/python3 -c 'import tornado' >/dev/null 2>&1 || echo python3-tornado
    command -v chromium >/dev/null 2>&1 || echo chromium
    command -v node >/dev/null 2>&1 || echo nodejs
    command -v npm >/dev/null 2>&1 || echo npm
}

# zorv_install_npm DIR: puppeteer-core, with which the browser test drives Chromium, into
# DIR/npm (a directory of the build tree: nothing of it is committed). Fails when npm fails.
zorv_install_npm() {
    local dir="$1/npm"
    [ -f "$dir/node_modules/puppeteer-core/package.json" ] && return 0
    echo "Installing puppeteer-core into $dir"
    mkdir -p "$dir"
    npm install --prefix "$dir" --no-audit --no-fund --no-save --loglevel=error \
        puppeteer-core@24.9.0 >/dev/null
}

# zorv_install_missing play|test: installs what zorv_missing_packages names. Where that cannot
# be done (no apt-get, or neither root nor sudo) it says what to install and fails.
zorv_install_missing() {
    local missing
    missing=($(zorv_missing_packages "$1"))
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    if ! command -v apt-get >/dev/null 2>&1 ||
       { [ -n "$sudo" ] && ! command -v sudo >/dev/null 2>&1; }; then
        echo "These packages are missing: ${missing[*]}" >&2
        echo "Install them as root (on Debian: apt-get install ${missing[*]})," \
             "then run scripts/$(basename "$0") again." >&2
        return 1
    fi
    echo "Installing missing packages: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# zorv_build [DIR [CMAKE-OPTION...]]: configures and builds everything, the tests included,
# into DIR (default build/), with the npm tools of the tests in DIR/npm.
zorv_build() {
    local dir="${1:-$zorv_root/build}"
    [ $# -gt 0 ] && shift
    zorv_install_missing test || return 1
    zorv_install_npm "$dir" || return 1
    cmake -S "$zorv_root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON "$@" >/dev/null || return 1
    cmake --build "$dir" -j "$(nproc)" || return 1
}
