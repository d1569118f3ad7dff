#!/usr/bin/env bash
# Measures the GUI under a private Xvfb with no sound card (the virtual loop-back device):
#   start-up: process start to the main window mapped, median of 5 runs;
#   capture: CPU seconds per second of continuous capture and resident size over time.
# Usage: scripts/measure-gui.sh [capture seconds, default 300] [binary, default build/bin/orv-kalvor]
set -euo pipefail
cd "$(dirname "$0")/.."

capture_seconds=${1:-300}
binary=$(realpath "${2:-build/bin/orv-kalvor}")
source scripts/measure-session.sh

cpu_seconds() { awk -v t="$ticks" '{ print ($14 + $15) / t }' "/proc/$1/stat"; }
rss_kb() { awk '/VmRSS/ { print $2 }' "/proc/$1/status"; }

echo "start-up (process start to window mapped):"
times=()
for run in 1 2 3 4 5; do
    start=$(date +%s.%N)
    "$binary" >"$work/run$run.log" 2>&1 &
    app_pid=$!
    until [ -n "$(window_id)" ]; do
        kill -0 "$app_pid" 2>/dev/null || { echo "run $run: the program ended:"; cat "$work/run$run.log"; exit 1; }
    done
    shown=$(date +%s.%N)
    times+=("$(echo "$shown - $start" | bc)")
    echo "  run $run: ${times[-1]} s"
    kill "$app_pid"
    wait "$app_pid" || true
done
printf '%s\n' "${times[@]}" | sort -n | sed -n 3p | xargs printf '  median: %s s\n'

"$binary" >"$work/capture.log" 2>&1 &
app_pid=$!
until [ -n "$(window_id)" ]; do sleep 0.05; done
sleep 1
idle_cpu0=$(cpu_seconds $app_pid)
sleep 10
idle_cpu1=$(cpu_seconds $app_pid)
echo "idle: $(echo "($idle_cpu1 - $idle_cpu0) / 10" | bc -l | cut -c1-6) CPU s per s"

# "Start Capture" sits 62 pixels above the bottom and 186 from the right of the panel.
wid=$(window_id)
eval "$(xdotool getwindowgeometry --shell "$wid")"
xdotool mousemove --window "$wid" $((WIDTH - 100)) $((HEIGHT - 38)) click 1
sleep 0.2
cpu0=$(cpu_seconds $app_pid)
threads0=$(for t in /proc/$app_pid/task/*; do echo "$(basename "$t") $(awk '{ print $14 + $15 }' "$t/stat")"; done)
t0=$(date +%s.%N)
# Watch for a message dialog: during a capture only an error that ended it shows one.
first_message=
for second in $(seq 5 5 "$capture_seconds"); do
    sleep 5
    [ "$second" -eq 30 ] && echo "RSS after 30 s of capture: $(rss_kb $app_pid) kB"
    if [ -z "$first_message" ] && [ -n "$(xdotool search --onlyvisible --name '^ORV$' 2>/dev/null)" ]; then
        first_message=$second
        echo "a message dialog (the capture ended) appeared within $second s"
    fi
done
cpu1=$(cpu_seconds $app_pid)
t1=$(date +%s.%N)
echo "RSS after $capture_seconds s of capture: $(rss_kb $app_pid) kB"
echo "capture: $(echo "($cpu1 - $cpu0) / ($t1 - $t0)" | bc -l | cut -c1-6) CPU s per s over $(echo "$t1 - $t0" | bc | cut -c1-6) s"
echo "per thread (CPU s per s; the main thread draws, the engine's worker analyses one period per sweep):"
for t in /proc/$app_pid/task/*; do
    tid=$(basename "$t")
    before=$(echo "$threads0" | awk -v id="$tid" '$1 == id { print $2 }')
    after=$(awk '{ print $14 + $15 }' "$t/stat")
    [ -n "$before" ] && echo "  $tid $(cat "$t/comm"): $(echo "($after - $before) / $ticks / ($t1 - $t0)" | bc -l | cut -c1-6)"
done
echo "message dialogs open (a processing error would show one): $(xdotool search --onlyvisible --name '^ORV$' 2>/dev/null | wc -l)"
kill "$app_pid"
wait "$app_pid" || true
