#!/usr/bin/env bash
# Builds the libFuzzer targets in build-fuzz/ (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and fuzzes the curve-file loader for a bounded time.
# Fails on any finding; the input that caused it is left in build-fuzz/findings/.
# Usage: scripts/fuzz.sh [SECONDS]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"

scripts/configure-tree.sh build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_BUILD_FUZZERS=ON
cmake --build build-fuzz --parallel "$(nproc)"

rm -rf build-fuzz/seeds build-fuzz/findings
mkdir -p build-fuzz/corpus build-fuzz/findings
build-fuzz/bin/curve_file_seeds build-fuzz/seeds

# New inputs go into corpus/, which persists between runs; seeds/ is rewritten each time.
build-fuzz/bin/curve_file_fuzzer build-fuzz/corpus build-fuzz/seeds \
    -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=1024 \
    -artifact_prefix=build-fuzz/findings/ -print_final_stats=1
