#!/usr/bin/env bash
# Measures what a large curve library costs the GUI, under a private Xvfb with no sound card:
# the same program started with an empty library, with CURVES curves in FOLDERS folders
# (one default-sweep curve, hard-linked under every name), and with the first folder's
# curves shown on the plots as well, each
#   start-up: process start to the main window mapped, median of 5 runs;
#   idle: CPU seconds per second of the whole program and of its message thread over 20 s.
# The library is chosen the way a user does, by "curvesLibraryFolder" in ~/ORV/ORV.settings.
# Usage: scripts/measure-library.sh [curves, default 2000] [folders, default 20] [binary, default build/bin/orv-kalvor]
set -euo pipefail
cd "$(dirname "$0")/.."

curves=${1:-2000}
folders=${2:-20}
binary=$(realpath "${3:-build/bin/orv-kalvor}")
kalvor=$(dirname "$binary")/kalvor
source scripts/measure-session.sh

"$kalvor" generate --out "$work/sweep" >/dev/null
"$kalvor" analyze "$work/sweep/sweep.wav" --curve "$work/one.orvcurve" >/dev/null

mkdir -p "$work/empty" "$work/large"
per_folder=$((curves / folders))
for f in $(seq "$folders"); do
    mkdir "$work/large/Folder $f"
    for c in $(seq "$per_folder"); do ln "$work/one.orvcurve" "$work/large/Folder $f/run $c.orvcurve"; done
done

use_library() {
    cat >"$HOME/ORV/ORV.settings" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="curvesLibraryFolder" val="$1"/>
</PROPERTIES>
EOF
}

cpu_of() { awk -v t="$ticks" '{ print ($14 + $15) / t }' "$1"; }

measure() {
    local label=$1 times=() run start shown
    echo "$label:"
    for run in 1 2 3 4 5; do
        start=$(date +%s.%N)
        "$binary" >"$work/run$run.log" 2>&1 &
        app_pid=$!
        until [ -n "$(window_id)" ]; do
            kill -0 "$app_pid" 2>/dev/null || { echo "run $run: the program ended:"; cat "$work/run$run.log"; exit 1; }
        done
        shown=$(date +%s.%N)
        times+=("$(echo "$shown - $start" | bc)")
        if [ "$run" -lt 5 ]; then
            kill "$app_pid"
            wait "$app_pid" || true
        fi
    done
    echo "  start-up runs: ${times[*]} s"
    printf '%s\n' "${times[@]}" | sort -n | sed -n 3p | xargs printf '  start-up median: %s s\n'

    sleep 2
    local all0 main0 all1 main1
    all0=$(cpu_of "/proc/$app_pid/stat")
    main0=$(cpu_of "/proc/$app_pid/task/$app_pid/stat")
    sleep 20
    all1=$(cpu_of "/proc/$app_pid/stat")
    main1=$(cpu_of "/proc/$app_pid/task/$app_pid/stat")
    echo "  idle: $(echo "($all1 - $all0) / 20" | bc -l | cut -c1-6) CPU s per s, message thread" \
        "$(echo "($main1 - $main0) / 20" | bc -l | cut -c1-6)"
    kill "$app_pid"
    wait "$app_pid" || true
}

use_library "$work/empty"
measure "empty library"
use_library "$work/large"
measure "$curves curves in $folders folders"

# The first folder's curves ticked, as its order file keeps them.
{
    printf '{"order": ['
    for c in $(seq "$per_folder"); do
        [ "$c" -gt 1 ] && printf ', '
        printf '{"name": "run %d.orvcurve", "visible": true}' "$c"
    done
    printf ']}\n'
} >"$work/large/Folder 1/.orvorder.json"
measure "$curves curves in $folders folders, the $per_folder of the first shown"
