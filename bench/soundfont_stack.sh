#!/usr/bin/env bash
# What the default stack of SoundFonts costs beside General MIDI alone: `qvt render` of a song of
# one note (so that loading is nearly all it does) with each, RUNS times, and the median wall
# time, CPU time (user + system) and peak resident memory of each; then `qvt list` of the same
# archive, which reads only the SoundFonts' preset headers to say what a song lacks.
#
# Usage: bench/soundfont_stack.sh [BUILD_DIR] [RUNS]   (RUNS default 7)
# Installs fluid-soundfont-gs when missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-7}
qvt="$build/src/cli/qvt"
[ -x "$qvt" ] || { echo "build the program first (tools/setup.sh)"; exit 2; }
. "$root/tools/packages.sh"
install_missing fluid-soundfont-gm fluid-soundfont-gs time

work=$(mktemp -d /tmp/qvt-stack-XXXXXX)
trap 'rm -rf "$work"' EXIT
# One quarter note at 120 beats a minute.
printf 'MThd\0\0\0\6\0\0\0\1\0\x60MTrk\0\0\0\x0c\0\x90\x3c\x64\x60\x80\x3c\x40\0\xff\x2f\0' \
    >"$work/note.mid"
"$qvt" pack "$work/note.qvt" "$work/note.mid" >/dev/null

gm=/usr/share/sounds/sf2/FluidR3_GM.sf2
echo "qvt --version: $(QVT_SOUNDFONT='' "$qvt" --version | tail -n 1)"
printf '%-34s %10s %10s %10s\n' "SoundFonts" "wall s" "CPU s" "peak MB"
# Prints the medians of RUNS runs of `qvt ARGS...` with QVT_SOUNDFONT=$1.
measure() {
    local fonts=$1 label=$2
    shift 2
    for _ in $(seq "$runs"); do
        QVT_SOUNDFONT=$fonts /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$qvt" "$@" \
            >/dev/null 2>&1
        cat "$work/time"
    done | awk -v label="$label" '
        { wall[NR] = $1; cpu[NR] = $2 + $3; mem[NR] = $4 / 1024 }
        function median(a, n,   i, j, t) {
            for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
            return a[int((n + 1) / 2)]
        }
        END { printf "%-34s %10.3f %10.3f %10.1f\n", label, median(wall, NR), median(cpu, NR), median(mem, NR) }'
}
measure "$gm" "render: FluidR3_GM alone" render "$work/note.qvt" 1 -o "$work/o.wav" -f
measure "" "render: default stack (GM + GS)" render "$work/note.qvt" 1 -o "$work/o.wav" -f
measure "/nonexistent.sf2" "list: no SoundFonts to judge" list "$work/note.qvt"
measure "" "list: judged against the stack" list "$work/note.qvt"
