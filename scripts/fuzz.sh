#!/usr/bin/env bash
# Builds the libFuzzer targets in build-fuzz/ (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and fuzzes the two readers of untrusted files for a bounded
# time, split between them: the curve-file loader and the WAV reader.
# Fails on any finding; the input that caused it is left in build-fuzz/findings/, named
# after the fuzzer.
# Usage: scripts/fuzz.sh [SECONDS]   (default 60, in all)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
curve_seconds=$(((seconds + 1) / 2))
wav_seconds=$((seconds - curve_seconds))

scripts/configure-tree.sh build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_BUILD_FUZZERS=ON
cmake --build build-fuzz --parallel "$(nproc)"

rm -rf build-fuzz/seeds build-fuzz/wav-seeds build-fuzz/findings
mkdir -p build-fuzz/corpus build-fuzz/wav-corpus build-fuzz/findings
build-fuzz/bin/curve_file_seeds build-fuzz/seeds
build-fuzz/bin/wav_file_seeds build-fuzz/wav-seeds

# New inputs go into corpus/ and wav-corpus/, which persist between runs; the seed folders
# are rewritten each time. Both fuzzers run even when the first finds something.
status=0
fuzz() {
    local name="$1" corpus="$2" seeds="$3" time="$4"
    [ "$time" -gt 0 ] || return 0
    "build-fuzz/bin/$name" "build-fuzz/$corpus" "build-fuzz/$seeds" \
        -max_total_time="$time" -max_len=65536 -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=1024 \
        -artifact_prefix="build-fuzz/findings/$name-" -print_final_stats=1 || status=1
}
fuzz curve_file_fuzzer corpus seeds "$curve_seconds"
fuzz wav_file_fuzzer wav-corpus wav-seeds "$wav_seconds"
exit $status
