#!/usr/bin/env bash
# Builds the Release tree in build/.
#   scripts/build.sh program   only orv-kalvor and kalvor (and their icons and manual page, for
#                              cmake --install); a new tree is configured without
#                              the tests and benchmarks, so their packages are not needed
#   scripts/build.sh all       everything, tests and benchmarks included (the default)
# ccache is used when it is installed.
set -euo pipefail
cd "$(dirname "$0")/.."

scope="${1:-all}"
options=()
command -v ninja >/dev/null && options+=(-G Ninja)
command -v ccache >/dev/null && options+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

# The options both scopes need, set on every run: a reused tree keeps whatever it was
# configured with, and one with the GUI or the command-line tool off, or with only the
# engine's tests, would build and test less without a word.
programs=(-DORV_BUILD_GUI=ON -DORV_BUILD_CLI=ON -DORV_ONLY_ENGINE_TESTS=OFF -DORV_BUILD_FUZZERS=OFF)

# Configures build/ anew with the given -DNAME=VALUE options when it exists and its cache
# lacks one of them.
reconfigure_unless_set() {
    local option cache
    cache=$(sed -E 's/^([A-Za-z0-9_]+):[A-Z]+=/\1=/' build/CMakeCache.txt)
    for option in "$@"; do
        if ! grep -qxF -- "${option#-D}" <<<"$cache"; then
            cmake -S . -B build "$@"
            return
        fi
    done
}

case "$scope" in
    program)
        if [ ! -f build/CMakeCache.txt ]; then
            cmake -S . -B build "${options[@]}" -DCMAKE_BUILD_TYPE=Release "${programs[@]}" \
                -DORV_BUILD_TESTS=OFF -DORV_BUILD_BENCHMARKS=OFF
        else
            reconfigure_unless_set "${programs[@]}"
        fi
        # With the icons and the manual page, so that cmake --install can follow.
        cmake --build build --parallel "$(nproc)" --target orv-kalvor kalvor orv_kalvor_icons kalvor_manpage
        ;;
    all)
        # Also turns the tests and benchmarks on in a tree that run.sh configured without them.
        if [ ! -f build/CMakeCache.txt ]; then
            cmake -S . -B build "${options[@]}" -DCMAKE_BUILD_TYPE=Release "${programs[@]}" \
                -DORV_BUILD_TESTS=ON -DORV_BUILD_BENCHMARKS=ON
        else
            reconfigure_unless_set "${programs[@]}" -DORV_BUILD_TESTS=ON -DORV_BUILD_BENCHMARKS=ON
        fi
        cmake --build build --parallel "$(nproc)"
        ;;
    *)
        echo "usage: $0 [program|all]" >&2
        exit 2
        ;;
esac
