#!/usr/bin/env bash
# Installs the Debian packages that are missing, and only those.
#   scripts/install-deps.sh program   what building and running ORV Kalvor and kalvor needs
#   scripts/install-deps.sh all       that, plus the test and benchmark tools (the default)
set -euo pipefail

scope="${1:-all}"

program_packages=(
    build-essential cmake ninja-build pkg-config
    juce-modules-source libfftw3-dev zlib1g-dev libglib2.0-dev
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev
    libfreetype-dev libfontconfig1-dev libasound2-dev libpng-dev libjpeg-dev
    libjack-jackd2-dev
    help2man
)

# GoogleTest, Google Benchmark, a JACK server, a PipeWire server with its session manager,
# its JACK library and its ALSA plugin, and Xvfb for the tests, setpriv (util-linux) for the
# tests that drop root's rights, clang for the ThreadSanitizer and fuzzing builds, the
# freedesktop and AppStream validators for the installed desktop entry and metainfo. A test
# whose tool is missing fails; none is skipped.
test_packages=(
    libgtest-dev googletest libbenchmark-dev
    jackd2
    pipewire pipewire-bin wireplumber pipewire-jack pipewire-alsa
    xvfb xdotool libxtst-dev
    util-linux
    clang libclang-rt-14-dev
    desktop-file-utils appstream
)

case "$scope" in
    program) packages=("${program_packages[@]}") ;;
    all) packages=("${program_packages[@]}" "${test_packages[@]}") ;;
    *)
        echo "usage: $0 [program|all]" >&2
        exit 2
        ;;
esac

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi

# pipewire-alsa links two files into /etc/alsa/conf.d: one names PipeWire's pcm "pipewire",
# the other makes it every ALSA program's default device, whether or not a PipeWire server
# runs. Installed here only for the tests (which start a server of their own and give their
# child processes an ALSA configuration that includes the plugin), it must not change what
# the machine's ALSA programs open, so both links are diverted to names ALSA does not read
# (it loads only *.conf from that folder). A machine that already has pipewire-alsa keeps it
# as it is. To let ALSA programs use PipeWire later:
#   dpkg-divert --rename --remove /etc/alsa/conf.d/50-pipewire.conf
#   dpkg-divert --rename --remove /etc/alsa/conf.d/99-pipewire-default.conf
if [[ " ${missing[*]} " == *" pipewire-alsa "* ]]; then
    for conf in 50-pipewire.conf 99-pipewire-default.conf; do
        "${sudo_cmd[@]}" dpkg-divert --quiet --local --rename \
            --divert "/etc/alsa/conf.d/$conf.orv-test-only" --add "/etc/alsa/conf.d/$conf"
    done
fi
# jackd2 asks about realtime priority; take the default without a prompt.
echo "jackd2 jackd/tweak_rt_limits boolean false" | "${sudo_cmd[@]}" debconf-set-selections 2>/dev/null || true
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
