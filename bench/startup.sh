#!/usr/bin/env bash
# Start-up to a visible window with an archive loaded, as a user sees it, side by side with a
# minimal Qt 6 window (a menu bar, a Japanese label, a status bar): real windows on a virtual
# display, each timed from the program's start to the moment its window is mapped with its title,
# the two programs taking turns, with one core kept busy (BUSY=0 leaves the machine as it is).
# Usage: bench/startup.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build=${1:-build}
runs=${2:-10}
busy=${BUSY:-1}
root=$(cd "$(dirname "$0")/.." && pwd)
player="$build/src/app/qvtplayer"
minimal="$build/bench/bench_minimal_window"
if [ ! -x "$player" ] || [ ! -x "$minimal" ]; then
    echo "build the program and bench/ first"
    exit 2
fi
for p in xvfb xdotool x11-utils; do
    dpkg -s "$p" >/dev/null 2>&1 || { echo "needs the package $p"; exit 2; }
done
for display in $(seq 93 99); do [ -e "/tmp/.X$display-lock" ] || break; done
Xvfb ":$display" -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
pids=($!)
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done' EXIT
export DISPLAY=":$display"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
if [ "$busy" = 1 ]; then
    yes >/dev/null &
    pids+=($!)
fi

# Prints the milliseconds from start to a visible window titled $1 for the command that follows.
time_window() {
    local title=$1
    shift
    local start end app
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1 &
    app=$!
    # xdotool's own --sync waits half a second between looks: poll finer than that.
    until xdotool search --onlyvisible --name "$title" >/dev/null 2>&1; do
        sleep 0.005
    done
    end=$(date +%s%N)
    kill $app
    wait $app 2>/dev/null || true
    echo $(((end - start) / 1000000))
}

median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }

ours=()
theirs=()
for _ in $(seq "$runs"); do
    theirs+=("$(time_window "Minimal Qt window" "$minimal")")
    # The archive's sound output is a file, so that no sound server is needed.
    ours+=("$(QVT_AUDIO_DRIVER="file" time_window "QVT Player - demo.qvt" "$player" \
        "$root/examples/demo.qvt")")
done
m_ours=$(median "${ours[@]}")
m_theirs=$(median "${theirs[@]}")
echo "start-up to a visible window, $runs runs each, alternating; busy core: $busy;" \
    "load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "| program | median ms | all runs (ms) |"
echo "| QVT Player with demo.qvt loaded | $m_ours | ${ours[*]} |"
echo "| minimal Qt window | $m_theirs | ${theirs[*]} |"
echo "ratio: $(awk -v a="$m_ours" -v b="$m_theirs" 'BEGIN { printf "%.2f", a / b }') (goal: at most 1.20)"
