#!/usr/bin/env bash
# Loud songs against clipping and loudness: three songs of our own (a rock band, an orchestral
# tutti, an electronic track; many voices, drums, full velocities, volume and expression up,
# 25 to 31 s each) rendered with `qvt render` and with FluidSynth's own renderer
# (fluidsynth -ni -F, same SoundFont, 44.1 kHz), printing for each render the samples at full
# scale (|s| >= 32767 in 16 bits: clipped), the RMS and the peak, and the RMS of qvt's render over
# FluidSynth's. The goal: no sample at full scale from qvt, at an RMS of at least 0.85 of
# FluidSynth's.
#
# Usage: bench/loud_songs.sh [BUILD_DIR]
# QVT_SOUNDFONT: the SoundFont for both (default: the system's General MIDI SoundFont).
# KEEP=1 keeps the songs and the renders. Installs fluidsynth when missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
qvt="$build/src/cli/qvt"
tools="$root/bench/sound_tools.py"
[ -x "$qvt" ] || { echo "build the program first (tools/setup.sh)"; exit 2; }

. "$root/tools/packages.sh"
install_missing fluidsynth python3

. "$root/bench/soundfont.sh"

work=$(mktemp -d /tmp/qvt-loud-XXXXXX)
cleanup() {
    if [ -n "${KEEP:-}" ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

python3 "$tools" loud "$work"
# field JSON KEY [KEY...]: a value inside the JSON object.
field() {
    python3 -c "import json,sys; v=json.loads(sys.argv[1])
for k in sys.argv[2:]: v=v[k]
print(v)" "$@"
}

echo "QVT Player loud songs, $(date -u '+%Y-%m-%d %H:%M UTC'), SoundFont $soundfont"
echo "RMS over the length both renders share from their starts (FluidSynth's rings on longer)."
row() { printf '| %-10s | %-13s | %-22s | %-22s | %-8s | %-10s | %-9s |\n' "$@"; }
row song "seconds" "full scale: qvt (peak)" "full scale: fluidsynth" "RMS: qvt" "fluidsynth" "RMS ratio"
for song in rock orchestra electronic; do
    "$qvt" pack "$work/$song.qvt" "$work/$song.mid" >/dev/null
    "$qvt" render -f "$work/$song.qvt" 1 -o "$work/$song-qvt.wav" --soundfont "$soundfont" >/dev/null
    fluidsynth -ni -q -F "$work/$song-fluidsynth.wav" -r 44100 "$soundfont" "$work/$song.mid" \
        >/dev/null 2>&1
    r=$(python3 "$tools" levels "$work/$song-qvt.wav" "$work/$song-fluidsynth.wav")
    row "$song" "$(field "$r" first seconds) / $(field "$r" second seconds)" \
        "$(field "$r" first full_scale) ($(field "$r" first peak))" \
        "$(field "$r" second full_scale) ($(field "$r" second peak))" \
        "$(field "$r" first rms)" "$(field "$r" second rms)" "$(field "$r" rms_ratio)"
done
