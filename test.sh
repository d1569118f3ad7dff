#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through CTest (every benchmark once
# among them), then the ThreadSanitizer build of the threaded tests and a minute of fuzzing
# of the curve-file loader and the WAV reader. Fails when any step fails.
set -euo pipefail
cd "$(dirname "$0")"
# Set, it makes the snapshot tests write their reference pictures instead of comparing.
unset ORV_WRITE_REFERENCE
scripts/install-deps.sh all
scripts/build.sh all

status=0
ctest --test-dir build --output-on-failure --no-tests=error --timeout 900 "$@" || status=1
scripts/tsan.sh || status=1
scripts/fuzz.sh 60 || status=1

if [ $status -ne 0 ]; then
    echo "Some tests failed." >&2
fi
exit $status
