#!/usr/bin/env bash
# Messages of sound modules beyond General MIDI, as they sound: for each test song (GS and XG
# drum parts, GM2 drums, master volume, master tuning, a second MIDI port, stray system bytes in a
# track) and its reference, which plays the same notes in plain General MIDI, both are rendered by
# `qvt render` and by FluidSynth's own file renderer, and each song is compared with its reference
# as rendered by the same renderer: the correlation of the mono mixes, sample by sample from time
# 0 (1.00 when the song sounds as meant), or for master volume the RMS level of the song over that
# of the reference (32/127 asks for about 0.25). A song that `qvt pack` or FluidSynth turns away
# shows "refused", a render that ends in an error "failed".
#
# Usage: bench/module_sound.sh [BUILD_DIR]
# Both renderers use QVT_SOUNDFONT if set, else the system's General MIDI SoundFont.
# KEEP=1 keeps the songs and renders. Installs fluidsynth and python3 when missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
qvt="$build/src/cli/qvt"
songs="$root/bench/module_songs.py"
[ -x "$qvt" ] || { echo "build the program first (tools/setup.sh)"; exit 2; }

. "$root/tools/packages.sh"
install_missing fluidsynth python3

. "$root/bench/soundfont.sh"
# FluidSynth's program would take another file for a song and play its default SoundFont instead.
[ "$(head -c 12 "$soundfont" 2>/dev/null | tail -c 4)" = sfbk ] || {
    echo "no SoundFont at $soundfont"; exit 2; }
export QVT_SOUNDFONT="$soundfont" PYTHONDONTWRITEBYTECODE=1  # no __pycache__ in bench/

work=$(mktemp -d /tmp/qvt-module-XXXXXX)
cleanup() {
    if [ -n "${KEEP:-}" ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

# Renders $work/NAME.mid with qvt into NAME-qvt.wav and prints "ok", "refused" or "failed".
render_qvt() {
    local name=$1
    if ! "$qvt" pack "$work/$name.qvt" "$work/$name.mid" >"$work/$name-pack.log" 2>&1; then
        echo refused
    elif ! "$qvt" render "$work/$name.qvt" 1 -o "$work/$name-qvt.wav" \
            >"$work/$name-qvt.log" 2>&1 || [ ! -s "$work/$name-qvt.wav" ]; then
        echo failed
    else
        echo ok
    fi
}

# The same with FluidSynth's renderer into NAME-fs.wav: "refused" when it reported an error and
# wrote less than a second (it does not stop on a song it cannot read: it plays nothing).
render_fs() {
    local name=$1 wav="$work/$1-fs.wav"
    if ! fluidsynth -ni -q -F "$wav" -r 44100 -g 0.2 "$soundfont" "$work/$name.mid" \
            >"$work/$name-fs.log" 2>&1 || [ ! -s "$wav" ]; then
        echo failed
    elif grep -q 'error' "$work/$name-fs.log" && [ "$(stat -c %s "$wav")" -lt 176444 ]; then
        echo refused
    else
        echo ok
    fi
}

# One table cell: the comparison of NAME against NAME-ref as rendered by RENDERER (qvt or fs).
cell() {
    local name=$1 renderer=$2 measure=$3 song_state=$4 ref_state=$5
    if [ "$song_state" != ok ]; then
        echo "$song_state"
    elif [ "$ref_state" != ok ]; then
        echo "reference $ref_state"
    else
        python3 "$songs" compare "$work/$name-$renderer.wav" "$work/$name-ref-$renderer.wav" \
            "$measure"
    fi
}

echo "QVT Player sound module messages, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "$("$qvt" --version 2>/dev/null | head -1) from $build"
echo "FluidSynth renderer: $(fluidsynth --version 2>/dev/null | head -1)"
echo "SoundFont: $soundfont"
echo "Each song against its plain General MIDI reference, rendered by the same renderer:"
echo "corr = correlation of the mono mixes (1.00: sounds as meant), level = RMS ratio (0.25 meant)."
echo
printf '| %-3s | %-52s | %-13s | %-13s |\n' row "what the song uses" QVT FluidSynth
printf '|%s|%s|%s|%s|\n' "-----" "------------------------------------------------------" \
    "---------------" "---------------"
python3 "$songs" songs "$work" >"$work/rows.tsv"
n=0
while IFS=$'\t' read -r name measure label; do
    n=$((n + 1))
    q_song=$(render_qvt "$name") q_ref=$(render_qvt "$name-ref")
    f_song=$(render_fs "$name") f_ref=$(render_fs "$name-ref")
    q=$(cell "$name" qvt "$measure" "$q_song" "$q_ref")
    f=$(cell "$name" fs "$measure" "$f_song" "$f_ref")
    printf '| %-3s | %-52s | %-13s | %-13s |\n' "$n" "$label" "$q" "$f"
done <"$work/rows.tsv"
