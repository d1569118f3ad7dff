#!/usr/bin/env bash
# Installs what is missing, builds, runs every test through CTest, then fuzzes the
# curve-file loader for a minute.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
scripts/build.sh
ctest --test-dir build --output-on-failure --timeout 900 "$@"
scripts/fuzz.sh 60
