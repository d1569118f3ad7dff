# Sourced by the measuring scripts: a temporary work folder as the current folder, a private
# Xvfb as DISPLAY, a private HOME, and window_id, which prints the main window's id once it is
# shown. Whatever the script started ($app_pid) and the server go when it exits.
work=$(mktemp -d)
trap 'kill $app_pid $xvfb_pid 2>/dev/null || true; rm -rf "$work"' EXIT
app_pid=
xvfb_pid=

display_number=$((600 + $$ % 300))
# -noreset: the server must not reset when the last program of a run disconnects.
Xvfb ":$display_number" -noreset -nolisten tcp -screen 0 1920x1200x24 >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=":$display_number"
for _ in $(seq 200); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$HOME/ORV"
cd "$work"

# The window exists (128 x 128) before its content; it is shown once it has the panel's size,
# after the panel has opened the device and generated the sweep pair. A program killed
# before that may be inside JACK's client probe, whose shared lock it would leave held.
window_id() {
    local id
    for id in $(xdotool search --onlyvisible --pid "$app_pid" --name '^ORV Kalvor$' 2>/dev/null); do
        xdotool getwindowgeometry "$id" 2>/dev/null | grep -q 'Geometry: 1450x1000' && { echo "$id"; return; }
    done
}

ticks=$(getconf CLK_TCK)
