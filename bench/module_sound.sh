#!/usr/bin/env bash
# Messages of sound modules beyond General MIDI, as they sound: for each test song (GS and XG
# drum parts, GM2 drums, master volume, master tuning, a second MIDI port, stray system bytes in a
# track; the parts' parameters by system exclusive, the default sends after a reset, the effects'
# set-up) and its reference, which plays the same in plain General MIDI (the same effect by its
# controller, or the notes transposed), both are rendered by `qvt render`, by FluidSynth's own
# file renderer and by TiMidity++, and each song is compared with its reference as rendered by
# the same renderer: the correlation of the mono mixes, sample by sample from time 0 (1.00 when
# the song sounds as meant), the level, the pan, the pitch, or the energy of the effect's sound
# (the render less the same notes without the effect; 0 dB when the song sounds as meant). The
# tone's edits, tuning, portamento and a rhythm part's key edits are each measured against the
# same song without the message, by what the message moves: the spectral centroid (the filter's
# cutoff), the band peak (its resonance), attack and release times, vibrato depth, rate and
# onset, the pitch, the glide's length, the spectrum's shift (a drum's pitch) and the level of a
# drum hit's first 30 ms and of its tail. A song that `qvt pack` or FluidSynth turns away shows
# "refused", a render that ends in an error "failed". A second table gives each renderer's
# reverb: the energy of a note's reverb against the dry note's, at sends 40 and 127. A third
# gives the render cost of the module's edits: `qvt render`'s wall time for a minute of a dense
# GS song with every edit in use (which changes how many voices sound), with every edit at its
# value of no change (the cost of handling them), and for the same notes without them, the
# median of 5 runs.
#
# Usage: bench/module_sound.sh [BUILD_DIR]
# The renderers use QVT_SOUNDFONT if set, else the system's General MIDI SoundFont.
# KEEP=1 keeps the songs and renders. Installs fluidsynth, timidity, python3 and python3-numpy
# when missing; the measures run on the system's python3, which has numpy.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
qvt="$build/src/cli/qvt"
songs="$root/bench/module_songs.py"
[ -x "$qvt" ] || { echo "build the program first (tools/setup.sh)"; exit 2; }

. "$root/tools/packages.sh"
install_missing fluidsynth timidity python3 python3-numpy
py=/usr/bin/python3
[ -x "$py" ] || py=python3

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

# The same with TiMidity++ into NAME-tim.wav, on the same SoundFont alone.
render_tim() {
    local name=$1 wav="$work/$1-tim.wav"
    if ! timidity -c /dev/null -x "soundfont $soundfont" -Ow -o "$wav" -s 44100 \
            "$work/$name.mid" >"$work/$name-tim.log" 2>&1 || [ ! -s "$wav" ]; then
        echo failed
    else
        echo ok
    fi
}

render() {
    case $1 in
        qvt) render_qvt "$2" ;;
        fs) render_fs "$2" ;;
        tim) render_tim "$2" ;;
    esac
}

# One table cell: the comparison of NAME against NAME-ref (and NAME-dry, when there is one) as
# rendered by RENDERER (qvt, fs or tim).
cell() {
    local name=$1 renderer=$2 measure=$3 song_state ref_state dry=()
    song_state=$(render "$renderer" "$name")
    ref_state=$(render "$renderer" "$name-ref")
    if [ -e "$work/$name-dry.mid" ]; then
        [ "$(render "$renderer" "$name-dry")" = ok ] || { echo "dry failed"; return; }
        dry=("$work/$name-dry-$renderer.wav")
    fi
    if [ "$song_state" != ok ]; then
        echo "$song_state"
    elif [ "$ref_state" != ok ]; then
        echo "reference $ref_state"
    else
        "$py" "$songs" compare "$work/$name-$renderer.wav" "$work/$name-ref-$renderer.wav" \
            "$measure" "${dry[@]}"
    fi
}

echo "QVT Player sound module messages, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "$("$qvt" --version 2>/dev/null | head -1) from $build"
echo "FluidSynth renderer: $(fluidsynth --version 2>/dev/null | head -1)"
echo "TiMidity++: $(timidity --version 2>/dev/null | head -1)"
echo "SoundFont: $soundfont"
echo "Each song against its plain General MIDI reference, rendered by the same renderer:"
echo "corr = correlation of the mono mixes (1.00: sounds as meant), level = RMS ratio (0.25 meant),"
echo "dB = RMS ratio, pan = balance against the reference's, wet = the effect's energy against the"
echo "reference's, cents = the held note's pitch: 0 where the song sounds as meant; peak = the"
echo "largest sample of the song, 0 to 32767. The tone rows against the same song without the"
echo "message: centroid, peak (band peak), rise, fall and rate as ratios (x1.00: no change), vib"
echo "(depth), onset, glide and shift (a drum's pitch, in cents) as differences, head (a drum"
echo "hit's first 30 ms) and tail (150 ms to 1.3 s) in dB."
echo
printf '| %-3s | %-52s | %-14s | %-14s | %-14s |\n' row "what the song uses" QVT FluidSynth \
    TiMidity++
printf '|%s|%s|%s|%s|%s|\n' "-----" "------------------------------------------------------" \
    "----------------" "----------------" "----------------"
"$py" "$songs" songs "$work" >"$work/rows.tsv"
n=0
while IFS=$'\t' read -r name measure label; do
    n=$((n + 1))
    q=$(cell "$name" qvt "$measure") f=$(cell "$name" fs "$measure")
    t=$(cell "$name" tim "$measure")
    printf '| %-3s | %-52s | %-14s | %-14s | %-14s |\n' "$n" "$label" "$q" "$f" "$t"
done <"$work/rows.tsv"

echo
echo "Reverb: the energy of the reverb (a render less the same notes with CC91 0) against the dry"
echo "render's, three notes with a second to ring each, chorus off."
echo
printf '| %-28s | %-10s | %-10s | %-10s |\n' "instrument, send" QVT FluidSynth TiMidity++
printf '|%s|%s|%s|%s|\n' "------------------------------" "------------" "------------" "------------"
"$py" "$songs" wetness "$work" >"$work/wetness.tsv"
while IFS=$'\t' read -r name label; do
    cells=()
    for r in qvt fs tim; do
        if [ "$(render "$r" "$name")" = ok ] && [ "$(render "$r" "$name-dry")" = ok ]; then
            cells+=("$("$py" "$songs" wetdry "$work/$name-$r.wav" "$work/$name-dry-$r.wav")")
        else
            cells+=(failed)
        fi
    done
    printf '| %-28s | %-10s | %-10s | %-10s |\n' "$label" "${cells[@]}"
done <"$work/wetness.tsv"

echo
echo "Render cost of the module's edits: qvt render, a minute of a dense GS song (15 melodic"
echo "parts in eighths, drums in sixteenths), median wall time of 5 runs, SoundFont load included."
echo
"$py" "$songs" dense "$work"
timed() {
    local name=$1 times=() start end
    "$qvt" pack "$work/$name.qvt" "$work/$name.mid" >/dev/null
    for _ in 1 2 3 4 5; do
        start=$(date +%s.%N)
        "$qvt" render -f "$work/$name.qvt" 1 -o "$work/$name-qvt.wav" >/dev/null 2>&1
        end=$(date +%s.%N)
        times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')")
    done
    printf '%s\n' "${times[@]}" | sort -n | sed -n 3p
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
plain=$(timed dense-plain) edits=$(timed dense-edits) neutral=$(timed dense-neutral)
printf '| %-44s | %-8s | %-8s |\n' song "wall s" ratio
printf '|%s|%s|%s|\n' "----------------------------------------------" "----------" "----------"
printf '| %-44s | %-8.3f | %-8s |\n' "the notes alone" "$plain" 1
printf '| %-44s | %-8.3f | %-8s |\n' "every edit in use (the sound changes)" "$edits" \
    "$(ratio "$edits" "$plain")"
printf '| %-44s | %-8.3f | %-8s |\n' "every edit sent, at no change" "$neutral" \
    "$(ratio "$neutral" "$plain")"
