#!/usr/bin/env bash
# `qvt render --all` against FluidSynth's own renderer on the same songs. Six busy songs of two
# minutes of our own (bench/busy_songs.py; 30 to 60 voices each) are packed into one archive.
# Each run times, one after the other so that both see much the same machine:
#   - FluidSynth's renderer on each song in turn, as a batch would
#     (fluidsynth -ni -q -F OUT.wav -r 44100 SF2 SONG.mid), a process per song;
#   - `qvt render ARCHIVE --all` (its songs N at once in one process, N one per core),
# and prints the wall time of both, FluidSynth's over qvt's (the goal: 1.8 or more on two cores),
# the peak memory (maximum resident set, /usr/bin/time -v) of --all, of the largest single
# `qvt render ARCHIVE N` and of the largest FluidSynth run, --all's over the single render's (the
# goal: 1.3 or less), whether every file of --all is byte for byte the single render's, and the
# machine's load average (1 minute, sampled each second) during each part. The single renders are
# made once, before the runs.
#
# Usage: bench/render_all.sh [BUILD_DIR] [RUNS]      (default: build, 3 runs)
# SONGS and SONG_SECONDS: how many songs and how long each (default 6 and 120).
# JOBS: -j for --all (default: qvt's own choice). QVT_SOUNDFONT: the SoundFont for both.
# KEEP=1 keeps the songs and the renders. Installs fluidsynth when missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-3}
songs=${SONGS:-6}
seconds=${SONG_SECONDS:-120}
qvt="$build/src/cli/qvt"
[ -x "$qvt" ] || { echo "build the program first (tools/setup.sh)"; exit 2; }

. "$root/tools/packages.sh"
install_missing fluidsynth python3 time bc

. "$root/bench/soundfont.sh"

work=$(mktemp -d /tmp/qvt-render-all-XXXXXX)
sampler=
cleanup() {
    if [ -n "$sampler" ]; then kill "$sampler" 2>/dev/null || true; fi
    if [ -n "${KEEP:-}" ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

python3 "$root/bench/busy_songs.py" "$work" "$songs" "$seconds"
mids=()
for n in $(seq 1 "$songs"); do mids+=("$work/busy_$n.mid"); done
"$qvt" pack "$work/busy.qvt" "${mids[@]}" >/dev/null

# peak_kb LOG: the maximum resident set that /usr/bin/time -v wrote into LOG, in KiB.
peak_kb() { sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$1"; }
# cpu_s LOG: the user and system time in LOG, added up, in seconds.
cpu_s() {
    sed -n 's/^[[:space:]]*\(User\|System\) time (seconds): //p' "$1" | paste -sd+ | bc
}
now() { echo "$EPOCHREALTIME"; }
# busy_s: CPU seconds the whole machine has spent busy since boot (every process, every core).
ticks=$(getconf CLK_TCK)
busy_s() { awk -v t="$ticks" '/^cpu / { printf "%.2f\n", ($2 + $3 + $4 + $7 + $8 + $9) / t }' /proc/stat; }
# Load average sampling: start_load FILE, then stop_load prints "mean/max".
start_load() {
    : >"$1"
    (while :; do cut -d' ' -f1 /proc/loadavg >>"$1"; sleep 1; done) &
    sampler=$!
}
stop_load() {
    kill "$sampler" 2>/dev/null || true
    wait "$sampler" 2>/dev/null || true
    sampler=
    cut -d' ' -f1 /proc/loadavg >>"$1"
    python3 -c "import sys; v=[float(x) for x in open(sys.argv[1]) if x.strip()]
print('%.2f/%.2f' % (sum(v)/len(v), max(v)))" "$1"
}

total_seconds=$((songs * seconds))
echo "QVT Player render --all, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores"
echo "$songs songs of $seconds s ($((total_seconds / 60)) min $((total_seconds % 60)) s of music)," \
    "SoundFont $soundfont, jobs ${JOBS:-one per core}"

# The single renders: the files --all must match, and the memory of one render.
mkdir -p "$work/alone"
single_peak=0
for n in $(seq 1 "$songs"); do
    /usr/bin/time -v -o "$work/time.log" "$qvt" render -f "$work/busy.qvt" "$n" \
        -o "$work/alone/busy_$n.wav" --soundfont "$soundfont" >/dev/null
    kb=$(peak_kb "$work/time.log")
    [ "$kb" -gt "$single_peak" ] && single_peak=$kb
done
echo "largest single qvt render: $((single_peak / 1024)) MiB"
echo
row() {
    printf '| %-3s | %-12s | %-11s | %-10s | %-12s | %-14s | %-9s | %-6s | %-9s | %-5s | %-11s | %-11s |\n' "$@"
}
row run "fluidsynth s" "qvt --all s" "time ratio" "CPU s fs/qvt" "others' CPU s" "--all MiB" \
    "fs MiB" "mem ratio" "same" "load fs" "load qvt"
for run in $(seq 1 "$runs"); do
    # FluidSynth's renderer, one song after another.
    rm -rf "$work/fs" && mkdir "$work/fs"
    fs_peak=0
    fs_cpu=0
    start_load "$work/load-fs"
    b0=$(busy_s)
    t0=$(now)
    for n in $(seq 1 "$songs"); do
        /usr/bin/time -v -o "$work/time.log" fluidsynth -ni -q -F "$work/fs/busy_$n.wav" \
            -r 44100 "$soundfont" "$work/busy_$n.mid" >/dev/null 2>&1
        kb=$(peak_kb "$work/time.log")
        [ "$kb" -gt "$fs_peak" ] && fs_peak=$kb
        fs_cpu=$(echo "$fs_cpu + $(cpu_s "$work/time.log")" | bc)
    done
    t1=$(now)
    b1=$(busy_s)
    load_fs=$(stop_load "$work/load-fs")

    # qvt render --all.
    rm -rf "$work/all"
    jobs=()
    [ -n "${JOBS:-}" ] && jobs=(-j "$JOBS")
    start_load "$work/load-qvt"
    b2=$(busy_s)
    t2=$(now)
    /usr/bin/time -v -o "$work/time.log" "$qvt" render "$work/busy.qvt" --all -o "$work/all" \
        "${jobs[@]}" --soundfont "$soundfont" >/dev/null 2>"$work/summary"
    t3=$(now)
    b3=$(busy_s)
    load_qvt=$(stop_load "$work/load-qvt")
    all_peak=$(peak_kb "$work/time.log")
    qvt_cpu=$(cpu_s "$work/time.log")

    same=0
    for n in $(seq 1 "$songs"); do
        cmp -s "$work/all/busy_$n.wav" "$work/alone/busy_$n.wav" && same=$((same + 1))
    done
    # Others' CPU: what the machine spent busy during each part, less the renderer's own.
    read -r fs_s qvt_s ratio mem_ratio others < <(python3 -c "import sys
t0, t1, t2, t3, a, s, b0, b1, b2, b3, fc, qc = map(float, sys.argv[1:])
print('%.1f %.1f %.2f %.2f %.1f/%.1f' % (t1 - t0, t3 - t2, (t1 - t0) / (t3 - t2), a / s,
      max(0, b1 - b0 - fc), max(0, b3 - b2 - qc)))" \
        "$t0" "$t1" "$t2" "$t3" "$all_peak" "$single_peak" "$b0" "$b1" "$b2" "$b3" "$fs_cpu" "$qvt_cpu")
    row "$run" "$fs_s" "$qvt_s" "$ratio" "$(printf '%.1f/%.1f' "$fs_cpu" "$qvt_cpu")" "$others" \
        "$((all_peak / 1024))" "$((fs_peak / 1024))" "$mem_ratio" "$same/$songs" "$load_fs" "$load_qvt"
done
echo
echo "time ratio: FluidSynth's wall time over qvt's (goal >= 1.8); CPU s: user and system time of"
echo "each; others' CPU s: what the rest of the machine used meanwhile (fs part/qvt part: two cores"
echo "give 2 s a second, so qvt's two threads lose what others take); mem ratio: --all's peak over the"
echo "largest single render's (goal <= 1.3); same: --all files byte for byte as the single renders;"
echo "load: the 1-minute load average during each part, mean/max."
echo "qvt's own summary of the last run: $(cat "$work/summary")"
