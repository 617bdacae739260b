#!/usr/bin/env bash
# Sound as a listener hears it, measured through a private PulseAudio server with a null sink whose
# monitor is recorded while the player's window plays (keys sent as a user would press them):
#   - dropouts in a held organ chord (runs of 1 ms or more under 0.5 % of the peak), on the
#     machine as it is and with two busy processes;
#   - the same as an ordinary desktop user would meet it: the player run as a user without
#     real-time rights (a throw-away system user, qvtbench, made when the bench runs as root; the
#     bench's own user otherwise) while two compilers build a file of the player over and over,
#     once as the machine is, and once, when the bench runs as root and rtkit and polkitd are
#     installed, with RealtimeKit on a private system bus as a desktop session has it (a polkit
#     rule lets that user ask, for the length of the bench);
#   - for each held chord, what the audio thread got (real-time, a higher priority or nothing)
#     and the stream's latency at the end as the server reports it (it grows after an underflow);
#   - Play (F5) -> first sound, and Stop (F6) -> silence, as they leave the sound server;
#   - a dense song (many voices, drums, reverb) against its offline render (qvt render);
#   - the extra delay of a song switch in continuous play over a 0.8 s step inside one song;
#   - the stream's properties as the server sees them.
# Each figure is the median of RUNS runs (default 3) and comes with the load average at the time.
#
# Usage: bench/sound_dropouts.sh [BUILD_DIR] [RUNS] [PARTS]
# PARTS: any of "chord user dense switch" (default all four). SETTLE: seconds from the window's
# appearance to F5 (default 5: the SoundFont loads meanwhile). KEEP=1 keeps the recordings.
# Installs pulseaudio, pulseaudio-utils, sox, xvfb, xdotool, x11-utils and rtkit when missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-3}
parts=${3:-chord user dense switch}
settle=${SETTLE:-5}  # seconds between the window's appearance and F5
player="$build/src/app/qvtplayer"
qvt="$build/src/cli/qvt"
tools="$root/bench/sound_tools.py"
if [ ! -x "$player" ] || [ ! -x "$qvt" ]; then
    echo "build the program first (tools/setup.sh)"
    exit 2
fi

. "$root/tools/packages.sh"
install_missing pulseaudio pulseaudio-utils sox xvfb xdotool x11-utils python3 rtkit

work=$(mktemp -d /tmp/qvt-sound-XXXXXX)
pids=()
polkit_rule=/etc/polkit-1/rules.d/49-qvtbench-realtime.rules
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    [ -n "${made_rule:-}" ] && rm -f "$polkit_rule"
    wait 2>/dev/null || true
    if [ -n "${KEEP:-}" ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

# A private sound server with a null sink. The ordinary user reaches the archives and the
# server's socket, and nothing else of the bench.
. "$root/bench/private_pulse.sh"
chmod 755 "$work"
start_private_pulse "$work"

# A virtual display for the window.
for d in $(seq 80 99); do [ -e "/tmp/.X$d-lock" ] || break; done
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

# The player as an ordinary user: none of root's rights, no real-time limit, a home of its own.
as_user=""
bench_user=""
if [ "$(id -u)" -eq 0 ]; then
    bench_user=qvtbench
    id "$bench_user" >/dev/null 2>&1 ||
        useradd -r -M -d /nonexistent -s /usr/sbin/nologin "$bench_user"
    mkdir -p "$work/home/run"
    chown -R "$bench_user:" "$work/home"
    chmod 700 "$work/home/run"
fi
start_player() {  # archive; the player's pid in $app
    if [ -n "$as_user" ] && [ -n "$bench_user" ]; then
        (
            ulimit -r 0; ulimit -e 0
            [ -n "$with_broker" ] && export DBUS_SYSTEM_BUS_ADDRESS=$system_bus
            exec setpriv --reuid="$bench_user" --regid="$bench_user" --init-groups -- \
                env HOME="$work/home" XDG_RUNTIME_DIR="$work/home/run" "$player" "$1"
        ) >"$work/player.log" 2>&1 &
    elif [ -n "$as_user" ]; then
        ( ulimit -r 0; ulimit -e 0; exec "$player" "$1" ) >"$work/player.log" 2>&1 &
    else
        "$player" "$1" >"$work/player.log" 2>&1 &
    fi
    app=$!
}
# RealtimeKit as a desktop has it, on a system bus of the bench's own: the broker, polkit, and a
# rule that lets the bench's user ask. Sets $system_bus; returns non-zero when it cannot be had.
system_bus=""
start_realtime_kit() {
    [ -n "$bench_user" ] && [ -x /usr/libexec/rtkit-daemon ] && [ -x /usr/lib/polkit-1/polkitd ] &&
        [ -d /etc/polkit-1/rules.d ] || return 1
    mkdir -p "$work/system"
    cat >"$work/system/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>system</type><listen>unix:path=$work/system/bus</listen><auth>EXTERNAL</auth>
<policy context="default"><allow user="*"/><allow own="*"/><allow send_destination="*"/>
<allow receive_sender="*"/><allow eavesdrop="true"/></policy>
</busconfig>
EOF
    dbus-daemon --config-file="$work/system/bus.conf" --nofork --nopidfile \
        2>"$work/system/bus.log" &
    pids+=($!)
    for _ in $(seq 100); do [ -S "$work/system/bus" ] && break; sleep 0.05; done
    [ -S "$work/system/bus" ] || return 1
    chmod 666 "$work/system/bus"
    cat >"$polkit_rule" <<EOF
// Written and removed by QVT Player's sound bench: its throw-away user may ask RealtimeKit.
polkit.addRule(function (action, subject) {
    if (action.id.indexOf("org.freedesktop.RealtimeKit1.") === 0 && subject.user === "$bench_user")
        return polkit.Result.YES;
});
EOF
    made_rule=1
    local address="unix:path=$work/system/bus"
    DBUS_SYSTEM_BUS_ADDRESS=$address /usr/lib/polkit-1/polkitd --no-debug \
        >"$work/system/polkit.log" 2>&1 &
    pids+=($!)
    # The broker forbids itself to write files: its log is not kept.
    DBUS_SYSTEM_BUS_ADDRESS=$address /usr/libexec/rtkit-daemon >/dev/null 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do
        gdbus call --address "$address" --timeout 1 --dest org.freedesktop.RealtimeKit1 \
            --object-path /org/freedesktop/RealtimeKit1 \
            --method org.freedesktop.DBus.Properties.Get org.freedesktop.RealtimeKit1 \
            MaxRealtimePriority >/dev/null 2>&1 && { system_bus=$address; return 0; }
        sleep 0.05
    done
    return 1
}

# What the player's audio thread got, as the kernel says: realtime, high priority or normal.
audio_thread() {
    ps -L -o comm=,cls=,ni= -p "$1" 2>/dev/null | awk '$1 == "qvt-audio" {
        if ($2 == "FF" || $2 == "RR") print "realtime"; else if ($3 < 0) print "high priority";
        else print "normal"; found = 1; exit }
        END { if (!found) print "-" }'
}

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
    local app
    start_player "$archive"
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
    thread_got=$(audio_thread "$app")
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
# Two compilers building the player's main window over and over, as a developer's desktop would.
compile_cmd=$(python3 - "$build/compile_commands.json" <<'PY'
import json, shlex, sys
try:
    entries = json.load(open(sys.argv[1]))
except OSError:
    sys.exit()
for e in entries:
    if e["file"].endswith("src/app/main_form.cpp"):
        words = shlex.split(e["command"])
        i = words.index("-o")
        words[i + 1] = "/dev/null"
        print("cd " + shlex.quote(e["directory"]) + " && " + shlex.join(words))
PY
)
start_compilers() {
    local cmd=$compile_cmd
    # Without the build's compile commands: a file of the player on its own.
    [ -n "$cmd" ] ||
        cmd="g++ -O2 -std=c++17 -I$root/src/core -c $root/src/core/midi_file.cpp -o /dev/null"
    # Each loop in a process group of its own, so that it goes with the compiler it runs.
    set -m
    for _ in 1 2; do
        bash -c "while :; do $cmd >/dev/null 2>&1; done" &
        busy+=($!); pids+=($!)
    done
    set +m
}
stop_compilers() {
    for p in "${busy[@]}"; do kill -- "-$p" 2>/dev/null || true; done
    for p in "${busy[@]}"; do wait "$p" 2>/dev/null || true; done
    busy=()
}
buffer_ms() {  # the stream's latency (its buffer and the sink's) in the last run, in ms
    awk '/Buffer Latency:/ { b = $3; has_b = 1 } /Sink Latency:/ { k = $3; has_k = 1 }
         END { if (has_b && has_k) printf "%.1f\n", (b + k) / 1000; else print "-" }' \
        "$work/sink-inputs.txt" 2>/dev/null
}

field() { python3 -c "import json,sys; v=json.loads(sys.argv[1]).get(sys.argv[2]); print('-' if v is None else v)" "$1" "$2"; }
median() { printf '%s\n' "$@" | grep -v '^-$' | sort -g | awk '{a[NR]=$1} END {if (NR) print a[int((NR+1)/2)]; else print "-"}'; }

row() {  # label, values...
    local label=$1; shift
    printf '| %-44s | %-9s | %-28s | %s\n' "$label" "$(median "$@")" "$*" "${loads:-}"
}

echo "QVT Player sound bench, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $runs runs each"
echo "| what | median | all runs | load average (1/5/15 min) at each run"

has() { [[ " $parts " == *" $1 "* ]]; }

chord_modes=()
has chord && chord_modes+=(quiet busy)
has user && chord_modes+=(user)
has user && start_realtime_kit && chord_modes+=(desktop)
for mode in "${chord_modes[@]}"; do
    drop=() silent=() playms=() stopms=() got=() buffer=() loads=""
    as_user="" with_broker=""
    [ "$mode" = user ] || [ "$mode" = desktop ] && as_user=1
    [ "$mode" = desktop ] && with_broker=1
    for _ in $(seq "$runs"); do
        [ "$mode" = busy ] && start_busy
        [ -n "$as_user" ] && start_compilers
        loads+="[$(load)] "
        play_window "$work/chord.qvt" 8.5 stop
        [ -n "$as_user" ] && stop_compilers
        stop_busy
        r=$(python3 "$tools" dropouts "$work/rec.raw" "$work/rec.log" "$work/keys.json")
        drop+=("$(field "$r" dropouts)") silent+=("$(field "$r" silent_ms)")
        playms+=("$(field "$r" play_ms)") stopms+=("$(field "$r" stop_ms)")
        got+=("${thread_got// /_}") buffer+=("$(buffer_ms)")
    done
    case $mode in
        quiet) label="held chord, 7 s, machine as it is" ;;
        busy) label="held chord, 7 s, two busy processes" ;;
        user) label="held chord, 7 s, ${bench_user:-$(id -un)} + two compilers" ;;
        desktop) label="held chord, 7 s, $bench_user + two compilers + RealtimeKit" ;;
    esac
    row "$label: dropouts" "${drop[@]}"
    row "$label: near-silent ms" "${silent[@]}"
    row "$label: Play -> first sound, ms" "${playms[@]}"
    row "$label: Stop -> silence, ms" "${stopms[@]}"
    printf '| %-44s | %-9s | %-28s | %s\n' "$label: audio thread got" - "${got[*]}" "$loads"
    row "$label: stream latency at the end, ms" "${buffer[@]}"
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
