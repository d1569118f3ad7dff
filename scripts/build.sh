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

case "$scope" in
    program)
        if [ ! -f build/CMakeCache.txt ]; then
            cmake -S . -B build "${options[@]}" -DCMAKE_BUILD_TYPE=Release \
                -DORV_BUILD_TESTS=OFF -DORV_BUILD_BENCHMARKS=OFF
        fi
        # With the icons and the manual page, so that cmake --install can follow.
        cmake --build build --parallel "$(nproc)" --target orv-kalvor kalvor orv_kalvor_icons kalvor_manpage
        ;;
    all)
        # Also turns the tests and benchmarks on in a tree that run.sh configured without them.
        if [ ! -f build/CMakeCache.txt ]; then
            cmake -S . -B build "${options[@]}" -DCMAKE_BUILD_TYPE=Release \
                -DORV_BUILD_TESTS=ON -DORV_BUILD_BENCHMARKS=ON
        elif ! grep -q '^ORV_BUILD_TESTS:BOOL=ON' build/CMakeCache.txt \
            || ! grep -q '^ORV_BUILD_BENCHMARKS:BOOL=ON' build/CMakeCache.txt; then
            cmake -S . -B build -DORV_BUILD_TESTS=ON -DORV_BUILD_BENCHMARKS=ON
        fi
        cmake --build build --parallel "$(nproc)"
        ;;
    *)
        echo "usage: $0 [program|all]" >&2
        exit 2
        ;;
esac
