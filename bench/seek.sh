#!/usr/bin/env bash
# Seeking as a listener hears it, through a private PulseAudio server with a null sink whose
# monitor is recorded (as bench/sound_dropouts.sh does), on a song whose instruments, volume,
# pedal and tempo change between where the seek is made and where it goes:
#   - latency: from the seek command to the first note past the target leaving the sound server,
#     less the song time between the target and that note (goal: 60 ms at most);
#   - correlation of the sound from that note on (2 s) with qvt render's render of the song from
#     its start at the same note, sample-aligned (goal: 0.9 at least): the channels are as if the
#     song had played there; also of their spectrograms (blind to phase), and of the same seek
#     made offline (the scheduler starting at the target) with the render;
#   - the high organ note sounding when the seek is made, after it: its power against before the
#     seek, in dB (and in the render at the same place, for comparison); nothing from before may
#     sound on;
#   - what preparing the seek costs on the controlling thread (makeChase) on a song of a million
#     events.
# Each figure is the median of RUNS runs (default 3), with the load average at each run.
#
# Usage: bench/seek.sh [BUILD_DIR] [RUNS]. KEEP=1 keeps the recordings.
# Installs pulseaudio, pulseaudio-utils and python3 when missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-3}
qvt="$build/src/cli/qvt"
helper="$build/bench/seek_player"
tools="$root/bench/sound_tools.py"
if [ ! -x "$qvt" ] || [ ! -x "$helper" ]; then
    echo "build the program first (cmake --build build)"
    exit 2
fi

. "$root/tools/packages.sh"
install_missing pulseaudio pulseaudio-utils python3

work=$(mktemp -d /tmp/qvt-seek-XXXXXX)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    if [ -n "${KEEP:-}" ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

# A private sound server with a null sink, as the sound bench has it.
. "$root/bench/private_pulse.sh"
start_private_pulse "$work"

# The song, at 600 ticks per quarter: a tick is 1 ms until tick 4000, then 1.5 ms.
#  - from 0: piano chords on channel 1, every 250 ticks; a high organ note (C7, 2093 Hz) on
#    channel 2 from tick 500 to 3500: the seek is made at 2 s, while it sounds;
#  - at tick 4000: tempo 900000 us a quarter, channel 1 turns to strings (program 48) at volume
#    90 panned left, channel 3 to a nylon guitar (24) with its sustain pedal down and a pitch
#    bend range of 12 (RPN 0) and its bend two semitones up; then chords every 200 ticks up to
#    tick 6700, none until the target has passed (so that what rang before the target, which a
#    seek does not bring back, has died away), and from tick 8100 chords again and guitar notes
#    on channel 3;
#  - the seek goes to 10.1 s (tick 8066); the song ends at tick 12000 (17.9 s).
# And for the cost of preparing a seek: a song of a million events (controllers and notes).
python3 - "$work" "$root/bench" <<'PY'
import sys
folder = sys.argv[1]
sys.path.insert(0, sys.argv[2])
from sound_tools import smf  # 1 ms a tick until a tempo change

ev = [(0, bytes([0xC0, 0])), (0, bytes([0xC1, 19])), (0, bytes([0xB1, 91, 0]))]
for t in range(0, 4000, 250):
    for key in (60, 64, 67) if (t // 250) % 2 == 0 else (62, 65, 69):
        ev += [(t, bytes([0x90, key, 90])), (t + 200, bytes([0x80, key, 64]))]
ev += [(500, bytes([0x91, 96, 110])), (3500, bytes([0x81, 96, 64]))]
ev += [(4000, b"\xFF\x51\x03\x0D\xBB\xA0"), (4000, bytes([0xC0, 48])),
       (4000, bytes([0xB0, 7, 90])), (4000, bytes([0xB0, 10, 20])),
       (4000, bytes([0xC2, 24])), (4000, bytes([0xB2, 64, 127])),
       (4000, bytes([0xB2, 101, 0])), (4000, bytes([0xB2, 100, 0])), (4000, bytes([0xB2, 6, 12]))]
ev += [(4000, bytes([0xE2, 85, 74]))]  # two semitones up, with the range of 12
keys = [(57, 60, 64), (55, 59, 62), (53, 57, 60), (52, 55, 59)]
for i, t in enumerate(range(4100, 12000, 200)):
    if 6700 < t < 8100:
        continue  # what rang before the target has died away when the first note past it sounds
    for key in keys[i % 4]:
        ev += [(t, bytes([0x90, key, 80])), (t + 180, bytes([0x80, key, 64]))]
    if t > 8066:
        ev += [(t + 100, bytes([0x92, 72 + (i % 5) * 2, 100])), (t + 150, bytes([0x82, 72 + (i % 5) * 2, 64]))]
open(folder + "/seek.mid", "wb").write(smf(ev, 12000))

big = []
t = 0
while len(big) < 1000000:
    for ch in range(16):
        big += [(t, bytes([0xB0 | ch, 7, (t // 7) % 128])), (t, bytes([0xE0 | ch, 0, (t // 3) % 128])),
                (t, bytes([0x90 | ch, 60 + ch, 80])), (t + 5, bytes([0x80 | ch, 60 + ch, 64]))]
    t += 10
open(folder + "/million.mid", "wb").write(smf(big, t + 10))
PY
"$qvt" pack "$work/seek.qvt" "$work/seek.mid" >/dev/null
"$qvt" render "$work/seek.qvt" 1 -o "$work/render.wav" >/dev/null

field() { python3 -c "import json,sys; v=json.loads(sys.argv[1]).get(sys.argv[2]); print('-' if v is None else v)" "$1" "$2"; }
median() { printf '%s\n' "$@" | grep -v '^-$' | sort -g | awk '{a[NR]=$1} END {if (NR) print a[int((NR+1)/2)]; else print "-"}'; }
row() {  # label, values...
    local label=$1; shift
    printf '| %-46s | %-8s | %-24s | %s\n' "$label" "$(median "$@")" "$*" "${loads:-}"
}
load() { cut -d' ' -f1-3 /proc/loadavg; }

echo "QVT Player seek bench, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $runs runs"
echo "| what | median | all runs | load average (1/5/15 min) at each run"
latency=() corr=() spectral=() offline=() old=() oldref=() command=() loads=""
for _ in $(seq "$runs"); do
    loads+="[$(load)] "
    python3 "$tools" record "$work/rec.raw" "$work/rec.log" bench.monitor &
    recorder=$!
    sleep 0.5
    played=$("$helper" play "$work/seek.mid" 2.0 10.1 4.0 || true)
    kill -TERM "$recorder" 2>/dev/null || true
    wait "$recorder" 2>/dev/null || true
    r=$("$helper" analyse "$work/seek.mid" "$work/rec.raw" "$work/rec.log" "$work/render.wav" \
        "$(field "$played" seek_wall)" 10.1 2093.0 || true)
    [ -n "${KEEP:-}" ] && echo "$played $r"
    latency+=("$(field "$r" latency_ms)") corr+=("$(field "$r" correlation)")
    spectral+=("$(field "$r" spectral_correlation)") offline+=("$(field "$r" offline_correlation)")
    old+=("$(field "$r" old_note_after_db)") oldref+=("$(field "$r" old_note_in_render_db)")
    command+=("$(field "$played" returned_ms)")
done
row "seek -> new place heard, ms (goal <= 60)" "${latency[@]}"
row "seek() returned after, ms" "${command[@]}"
row "correlation with the render (goal >= 0.9)" "${corr[@]}"
row "the same, of the spectrograms" "${spectral[@]}"
row "the same seek offline, correlation" "${offline[@]}"
row "old note after the seek vs before, dB" "${old[@]}"
row "the same frequency in the render there, dB" "${oldref[@]}"
loads="[$(load)]"
c=$("$helper" chase "$work/million.mid" 3000)
printf '| %-46s | %-8s | %-24s | %s\n' "prepare a seek, $(field "$c" events) events, ms" \
    "$(field "$c" chase_ms)" "$(field "$c" chase_events) events sent" "$loads"
