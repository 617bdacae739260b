#!/usr/bin/env bash
# Start-up to a visible window with an archive loaded, as a user sees it: a real window on a
# virtual display, timed from the program's start to the moment its window carries the
# archive's name. Usage: bench/startup.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build=${1:-build}
runs=${2:-10}
root=$(cd "$(dirname "$0")/.." && pwd)
player="$build/src/app/qvtplayer"
for p in xvfb xdotool x11-utils; do
    dpkg -s "$p" >/dev/null 2>&1 || { echo "needs the package $p"; exit 2; }
done
display=:93
Xvfb $display -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null' EXIT
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

times=()
for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    QVT_AUDIO_DRIVER=file "$player" "$root/examples/demo.qvt" >/dev/null 2>&1 &
    app=$!
    # xdotool's own --sync waits half a second between looks: poll finer than that.
    until xdotool search --onlyvisible --name "QVT Player - demo.qvt" >/dev/null 2>&1; do
        sleep 0.005
    done
    end=$(date +%s%N)
    times+=($(( (end - start) / 1000000 )))
    kill $app
    wait $app 2>/dev/null || true
done
sorted=$(printf '%s\n' "${times[@]}" | sort -n)
echo "start-up to a visible window with the archive loaded, $runs runs (ms):"
echo "  all: $(echo $sorted)"
echo "  median: $(echo "$sorted" | sed -n "$(( (runs + 1) / 2 ))p")"
