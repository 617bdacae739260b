#!/usr/bin/env bash
# The first Play right after the window appears, and closing it while a song plays, as a user
# meets them: the window on a virtual display, its sound through a private PulseAudio server's
# null sink, recorded from the sink's monitor. Each run starts the program with the demo archive,
# presses F5 as soon as the window is on the screen and measures from the key to the first
# sample above -50 dBFS at the monitor; three seconds later it chooses File > Exit from the
# keyboard and measures from the key to the end of the process. A second start chooses File >
# Exit at once, while the engine is still loading. Goals: 0.5 s each.
#   bench/first_play.sh [BUILD_DIR] [RUNS]
# Installs pulseaudio, pulseaudio-utils, xvfb, xdotool and x11-utils when missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-5}
player="$build/src/app/qvtplayer"
tools="$root/bench/sound_tools.py"
[ -x "$player" ] || { echo "build the program first"; exit 2; }
. "$root/tools/packages.sh"
install_missing pulseaudio pulseaudio-utils xvfb xdotool x11-utils python3

work=$(mktemp -d /tmp/qvt-first-play-XXXXXX)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
. "$root/bench/private_pulse.sh"
start_private_pulse "$work"
for d in $(seq 70 99); do [ -e "/tmp/.X$d-lock" ] || break; done
Xvfb ":$d" -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=":$d"
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done

now() { date +%s.%N; }
ms_between() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%d", (b - a) * 1000 }'; }

# One run: the program with the demo archive; as soon as its window is on the screen, F5 and,
# three seconds later, File > Exit ("play"), or File > Exit at once ("close"), while the engine
# still loads. Sets $heard (ms from F5 to the first sound, "-" for none) and $closed (ms from the
# Exit key to the end of the process).
run_once() {
    local mode=$1 app xdo recorder win="" play close gone
    rm -f "$work/rec.raw" "$work/rec.log" "$work/xdo"
    python3 "$tools" record "$work/rec.raw" "$work/rec.log" bench.monitor &
    recorder=$!
    # The null sink renders its first block after a recording starts two seconds long: a stream
    # that arrives meanwhile is first asked for sound at its end. No real sound card does that.
    sleep 2.5
    mkfifo "$work/xdo"
    xdotool - <"$work/xdo" >/dev/null 2>&1 &
    xdo=$!
    exec 7>"$work/xdo"
    "$player" "$root/examples/demo.qvt" >"$work/player.log" 2>&1 &
    app=$!
    until [ -n "$win" ]; do
        win=$(xdotool search --onlyvisible --pid "$app" 2>/dev/null | head -1) || true
        sleep 0.005
    done
    echo "windowfocus --sync $win" >&7
    play=$(now)
    if [ "$mode" = play ]; then
        echo "key F5" >&7
        sleep 3
    fi
    echo "key alt+f" >&7
    sleep 0.1
    close=$(now)
    echo "key x" >&7
    while kill -0 "$app" 2>/dev/null; do sleep 0.005; done
    gone=$(now)
    wait "$app" 2>/dev/null || true
    exec 7>&-
    kill "$xdo" 2>/dev/null || true
    wait "$xdo" 2>/dev/null || true
    kill -TERM "$recorder" 2>/dev/null || true
    wait "$recorder" 2>/dev/null || true
    closed=$(ms_between "$close" "$gone")
    heard="-"
    [ "$mode" = play ] || return 0
    heard=$(python3 - "$root/bench" "$work/rec.raw" "$work/rec.log" "$play" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
import sound_tools as tools
level = tools.load_raw(sys.argv[2])
log = tools.load_log(sys.argv[3])
play = float(sys.argv[4])
first = tools.onset(level, 104)  # -50 dBFS
print("-" if first is None else round((tools.wall_time(log, first) - play) * 1000))
PY
)
}

plays=()
closes=()
early=()
for run in $(seq "$runs"); do
    run_once play
    plays+=("$heard")
    closes+=("$closed")
    run_once close
    early+=("$closed")
    echo "run $run: first sound ${plays[-1]} ms after F5; closed ${closes[-1]} ms after" \
        "File > Exit while playing, $closed ms while loading" >&2
done
median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }
echo "first Play right after the window appears, and closing while a song plays; $runs runs;" \
    "load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "| measure | median ms | all runs (ms) | goal |"
echo "| F5 to the first sound at the sink's monitor | $(median "${plays[@]}") | ${plays[*]} | 500 |"
echo "| File > Exit while a song plays, to the end of the process | $(median "${closes[@]}") | ${closes[*]} | 500 |"
echo "| File > Exit at once, while the engine loads | $(median "${early[@]}") | ${early[*]} | 500 |"
