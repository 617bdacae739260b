#!/usr/bin/env bash
# Sound as a listener hears it, measured through a private PulseAudio server with a null sink whose
# monitor is recorded while the player's window plays (keys sent as a user would press them):
#   - dropouts in a held organ chord (runs of 1 ms or more under 0.5 % of the peak), on the
#     machine as it is and with two busy processes;
#   - Play (F5) -> first sound, and Stop (F6) -> silence, as they leave the sound server;
#   - a dense song (many voices, drums, reverb) against its offline render (qvt render);
#   - the extra delay of a song switch in continuous play over a 0.8 s step inside one song;
#   - the stream's properties as the server sees them.
# Each figure is the median of RUNS runs (default 3) and comes with the load average at the time.
#
# Usage: bench/sound_dropouts.sh [BUILD_DIR] [RUNS] [PARTS]
# PARTS: any of "chord dense switch" (default all three). SETTLE: seconds from the window's
# appearance to F5 (default 5: the SoundFont loads meanwhile). KEEP=1 keeps the recordings.
# Installs pulseaudio, pulseaudio-utils, sox, xvfb, xdotool and x11-utils when missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-3}
parts=${3:-chord dense switch}
settle=${SETTLE:-5}  # seconds between the window's appearance and F5
player="$build/src/app/qvtplayer"
qvt="$build/src/cli/qvt"
tools="$root/bench/sound_tools.py"
[ -x "$player" ] && [ -x "$qvt" ] || { echo "build the program first (tools/setup.sh)"; exit 2; }

need=()
for p in pulseaudio pulseaudio-utils sox xvfb xdotool x11-utils python3; do
    dpkg -s "$p" >/dev/null 2>&1 || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    echo "Installing: ${need[*]}"
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq \
        --no-install-recommends "${need[@]}" >/dev/null
fi

work=$(mktemp -d /tmp/qvt-sound-XXXXXX)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    [ -n "${KEEP:-}" ] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT

# A private sound server: its own runtime folder and socket, a null sink at 44.1 kHz.
export XDG_RUNTIME_DIR="$work/run" PULSE_RUNTIME_PATH="$work/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
cat >"$work/server.pa" <<EOF
load-module module-native-protocol-unix auth-anonymous=1 socket=$work/run/native
load-module module-null-sink sink_name=bench rate=44100 sink_properties=device.description=bench
set-default-sink bench
EOF
export PULSE_SERVER="unix:$work/run/native"
HOME="$work" pulseaudio -n -F "$work/server.pa" --daemonize=no --exit-idle-time=-1 \
    --use-pid-file=no --log-target=file:"$work/server.log" &
pids+=($!)
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
pactl info >/dev/null || { echo "the private sound server did not start"; exit 1; }

# A virtual display for the window.
for d in $(seq 80 99); do [ -e /tmp/.X$d-lock ] || break; done
Xvfb ":$d" -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=":$d"
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done

python3 "$tools" songs "$work"
"$qvt" pack "$work/chord.qvt" "$work/chord.mid" >/dev/null
"$qvt" pack "$work/dense.qvt" "$work/dense.mid" >/dev/null
"$qvt" pack "$work/switch.qvt" "$work/steps.mid" "$work/switch.mid" >/dev/null
"$qvt" render "$work/dense.qvt" 1 -o "$work/dense-render.wav" >/dev/null

now() { date +%s.%N; }
load() { cut -d' ' -f1-3 /proc/loadavg; }

# Plays ARCHIVE from the window: starts the recorder and the program, waits for the window and
# the synthesizer, sends the keys KEYS_BEFORE (e.g. continuous play on), F5, waits PLAY seconds,
# sends F6 when STOP is "stop", waits, and leaves the recording in $work/rec.raw / rec.log and the
# key times in $work/keys.json.
play_window() {
    local archive=$1 seconds=$2 stop=$3 before=${4:-}
    rm -f "$work/rec.raw" "$work/rec.log" "$work/xdo"
    python3 "$tools" record "$work/rec.raw" "$work/rec.log" bench.monitor &
    local recorder=$!
    # One xdotool reading commands as they come: a key costs no process start.
    mkfifo "$work/xdo"
    xdotool - <"$work/xdo" >/dev/null 2>&1 &
    local xdo=$!
    exec 7>"$work/xdo"
    "$player" "$archive" >"$work/player.log" 2>&1 &
    local app=$!
    local win=""
    for _ in $(seq 200); do
        win=$(xdotool search --onlyvisible --pid "$app" 2>/dev/null | head -1) && [ -n "$win" ] && break
        sleep 0.05
    done
    # The SoundFont loads once the window is up, and a new stream needs a moment to flow.
    sleep "$settle"
    echo "windowfocus --sync $win" >&7
    sleep 0.3
    for k in $before; do echo "key $k" >&7; sleep 0.3; done
    local play stop_at=""
    play=$(now)
    echo "key F5" >&7
    sleep "$seconds"
    if [ "$stop" = stop ]; then
        stop_at=$(now)
        echo "key F6" >&7
        sleep 1
    fi
    exec 7>&-
    kill "$xdo" 2>/dev/null || true
    wait "$xdo" 2>/dev/null || true
    pactl list sink-inputs >"$work/sink-inputs.txt" 2>/dev/null || true
    kill "$app" 2>/dev/null || true
    wait "$app" 2>/dev/null || true
    kill -TERM "$recorder" 2>/dev/null || true
    wait "$recorder" 2>/dev/null || true
    if [ -n "$stop_at" ]; then
        echo "{\"play\": $play, \"stop\": $stop_at}" >"$work/keys.json"
    else
        echo "{\"play\": $play}" >"$work/keys.json"
    fi
}

busy=()
start_busy() { for _ in 1 2; do yes >/dev/null & busy+=($!); pids+=($!); done; }
stop_busy() { for p in "${busy[@]}"; do kill "$p" 2>/dev/null || true; done; busy=(); }

field() { python3 -c "import json,sys; v=json.loads(sys.argv[1]).get(sys.argv[2]); print('-' if v is None else v)" "$1" "$2"; }
median() { printf '%s\n' "$@" | grep -v '^-$' | sort -g | awk '{a[NR]=$1} END {if (NR) print a[int((NR+1)/2)]; else print "-"}'; }

row() {  # label, values...
    local label=$1; shift
    printf '| %-44s | %-9s | %-28s | %s\n' "$label" "$(median "$@")" "$*" "${loads:-}"
}

echo "QVT Player sound bench, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $runs runs each"
echo "| what | median | all runs | load average (1/5/15 min) at each run"

has() { [[ " $parts " == *" $1 "* ]]; }

has chord && for mode in quiet busy; do
    drop=() silent=() playms=() stopms=() loads=""
    for _ in $(seq "$runs"); do
        [ "$mode" = busy ] && start_busy
        loads+="[$(load)] "
        play_window "$work/chord.qvt" 8.5 stop
        stop_busy
        r=$(python3 "$tools" dropouts "$work/rec.raw" "$work/rec.log" "$work/keys.json")
        drop+=("$(field "$r" dropouts)") silent+=("$(field "$r" silent_ms)")
        playms+=("$(field "$r" play_ms)") stopms+=("$(field "$r" stop_ms)")
    done
    label="held chord, 7 s"; [ "$mode" = busy ] && label+=", two busy processes" || label+=", machine as it is"
    row "$label: dropouts" "${drop[@]}"
    row "$label: near-silent ms" "${silent[@]}"
    row "$label: Play -> first sound, ms" "${playms[@]}"
    row "$label: Stop -> silence, ms" "${stopms[@]}"
done

has dense && for mode in quiet busy; do
    drop=() loads=""
    for _ in $(seq "$runs"); do
        [ "$mode" = busy ] && start_busy
        loads+="[$(load)] "
        play_window "$work/dense.qvt" 20.5 nostop
        stop_busy
        r=$(python3 "$tools" dense "$work/rec.raw" "$work/dense-render.wav")
        drop+=("$(field "$r" dropouts)")
    done
    label="dense song, 19.5 s, vs offline render"
    [ "$mode" = busy ] && label+=", busy" || label+=", as it is"
    row "$label: dropouts" "${drop[@]}"
done

has switch && extra=() stepms=() switchms=() worst=() loads=""
has switch && for _ in $(seq "$runs"); do
    loads+="[$(load)] "
    play_window "$work/switch.qvt" 12 stop "alt+p c"
    r=$(python3 "$tools" steps "$work/rec.raw")
    extra+=("$(field "$r" extra_ms)") stepms+=("$(field "$r" step_ms)")
    switchms+=("$(field "$r" switch_ms)") worst+=("$(field "$r" worst_switch_ms)")
done
if has switch; then
    row "0.8 s step inside a song, ms" "${stepms[@]}"
    row "0.8 s across a song switch, ms" "${switchms[@]}"
    row "song switch extra delay, ms" "${extra[@]}"
    row "worst song switch of a run, ms" "${worst[@]}"
fi

echo
echo "The stream as the server saw it during the last run:"
grep -E 'application.name|application.icon_name|media.role|media.name|Buffer Latency|Sink Latency' \
    "$work/sink-inputs.txt" | sed 's/^\s*/  /'
