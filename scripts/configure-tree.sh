#!/usr/bin/env bash
# Configures a build tree with clang and the given cache options, unless it already holds
# exactly these: a tree configured otherwise (another compiler, other flags, other options,
# another generator) is configured afresh (its cache is dropped, what it built stays, such
# as the fuzzing corpus), so a sanitizer or fuzzing run never reuses a build that lacks its
# instrumentation.
# Usage: scripts/configure-tree.sh DIR -DNAME=VALUE...
set -euo pipefail
cd "$(dirname "$0")/.."

dir="$1"
shift
options=("$@")

generator=()
generator_name="Unix Makefiles"
if command -v ninja >/dev/null; then
    generator=(-G Ninja)
    generator_name="Ninja"
fi

# The value a CMakeCache.txt line "NAME:TYPE=VALUE" gives NAME, or nothing.
cached() {
    awk -v key="$1" '{
        eq = index($0, "=");
        if (eq == 0) next;
        head = substr($0, 1, eq - 1);
        colon = index(head, ":");
        name = colon > 0 ? substr(head, 1, colon - 1) : head;
        if (name == key) { print substr($0, eq + 1); exit }
    }' "$dir/CMakeCache.txt"
}

matches() {
    [ -f "$dir/CMakeCache.txt" ] || return 1
    [ "$(cached CMAKE_GENERATOR)" = "$generator_name" ] || return 1
    case "$(cached CMAKE_C_COMPILER)" in */clang | clang) ;; *) return 1 ;; esac
    case "$(cached CMAKE_CXX_COMPILER)" in */clang++ | clang++) ;; *) return 1 ;; esac
    for option in "${options[@]}"; do
        local setting="${option#-D}"
        local name="${setting%%=*}"
        name="${name%%:*}"
        [ "$(cached "$name")" = "${setting#*=}" ] || return 1
    done
}

if matches; then
    exit 0
fi

fresh=()
if [ -f "$dir/CMakeCache.txt" ]; then
    echo "$dir was configured with other options; configuring it afresh."
    fresh=(--fresh)
    # Files of another generator would confuse the new one.
    [ "$(cached CMAKE_GENERATOR)" = "$generator_name" ] || rm -f "$dir/build.ninja" "$dir/Makefile"
fi
CC=clang CXX=clang++ cmake "${fresh[@]}" -S . -B "$dir" "${generator[@]}" "${options[@]}"
