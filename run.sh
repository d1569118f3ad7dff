#!/usr/bin/env bash
# Installs what building and running ORV Kalvor needs (when missing), builds the program and
# kalvor in Release and starts the program. The tests are ./test.sh's.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh program
scripts/build.sh program
exec build/bin/orv-kalvor "$@"
