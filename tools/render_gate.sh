#!/usr/bin/env bash
# The render gate: renders the songs of tests/renders (renders.txt says which, with which
# options) with a build's qvt and fails, naming each song and how far its sound moved, when a
# render is not sample for sample what its reference in tests/renders/references holds. A commit
# that means to change a sound runs it with --update, which rewrites the references, and says
# which songs changed and why.
#   tools/render_gate.sh [--update] [BUILD_DIR]
# The SoundFont is pinned to FluidR3_GM; installs it and python3 when missing.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
update=() build=$root/build
for arg in "$@"; do
    case $arg in
        --update) update=(--update) ;;
        -*) echo "usage: tools/render_gate.sh [--update] [BUILD_DIR]" >&2; exit 2 ;;
        *) build=$arg ;;
    esac
done
build=$(cd "$build" && pwd)
qvt="$build/src/cli/qvt"
if [ ! -x "$qvt" ]; then
    echo "render gate: no $qvt: build the program first (tools/setup.sh)" >&2
    exit 2
fi

. "$root/tools/packages.sh"
install_missing fluid-soundfont-gm python3

# Only the song and the options may decide a render: the SoundFont is pinned, and nothing of the
# caller's sound set-up reaches qvt play's file output.
export QVT_SOUNDFONT=/usr/share/sounds/sf2/FluidR3_GM.sf2
unset QVT_AUDIO_PERIOD QVT_AUDIO_FILE
export PYTHONDONTWRITEBYTECODE=1
exec python3 "$root/tools/render_gate.py" "$qvt" "${update[@]}"
