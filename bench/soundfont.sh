# shellcheck shell=bash
# Sourced by the benches that render with FluidSynth's own renderer beside qvt. Sets `soundfont`
# to the SoundFont both use: QVT_SOUNDFONT when set, else the system's General MIDI SoundFont
# (the default-GM alternative, else FluidR3_GM), its links resolved. Exits the bench when there
# is none.
soundfont=${QVT_SOUNDFONT:-}
if [ -z "$soundfont" ]; then
    for f in /usr/share/sounds/sf2/default-GM.sf2 /usr/share/sounds/sf2/FluidR3_GM.sf2; do
        [ -r "$f" ] && { soundfont=$f; break; }
    done
fi
[ -r "$soundfont" ] || { echo "no SoundFont (install fluid-soundfont-gm or set QVT_SOUNDFONT)"; exit 2; }
soundfont=$(readlink -f "$soundfont")
