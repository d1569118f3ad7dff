#!/usr/bin/env bash
# Builds the tests of the threaded layers with ThreadSanitizer in build-tsan/ and runs them:
# the engine (orv_analysis_tests), the audio path (orv_audio_tests) and the plots with their
# summariser thread (orv_plot_tests).
set -euo pipefail
cd "$(dirname "$0")/.."
# clang ships the sanitizer interface headers the allocation counter uses.
scripts/configure-tree.sh build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DORV_BUILD_TESTS=ON -DORV_ONLY_ENGINE_TESTS=ON -DORV_BUILD_GUI=ON -DORV_BUILD_FUZZERS=OFF \
    -DCMAKE_C_FLAGS=-fsanitize=thread -DCMAKE_CXX_FLAGS=-fsanitize=thread \
    -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread
# Named, so that a tree without one of them fails here: CTest would run the others, and
# --no-tests=error would not tell.
cmake --build build-tsan --parallel "$(nproc)" --target orv_analysis_tests orv_audio_tests orv_plot_tests
# halt_on_error makes any race fail the test that hit it.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan-suppressions.txt ${TSAN_OPTIONS:-}"
# High ASLR entropy on newer kernels breaks TSan's memory layout; run without randomisation.
runner=()
if command -v setarch >/dev/null && setarch "$(uname -m)" -R true 2>/dev/null; then
    runner=(setarch "$(uname -m)" -R)
fi
"${runner[@]}" ctest --test-dir build-tsan --output-on-failure --no-tests=error --timeout 900
