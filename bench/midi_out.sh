#!/usr/bin/env bash
# The MIDI output as a module would hear it, through a JACK server of the bench's own (jackd's
# dummy backend at 48 kHz, at periods of 64, 256 and 1024 frames) and a recording JACK client:
# each event's time against the song's (median and worst, in ms; goal: within 1 ms), Play to the
# first event and Stop to the panic as the receiving client gets them, the spacing after the
# reset (the module's pause: 60 ms) and after a long system exclusive message (1000 bytes:
# 320 ms at a MIDI cable's 3125 bytes a second), and the server's late cycles (xruns) in each
# run, with the load average.
#
# Usage: bench/midi_out.sh [BUILD_DIR] [RUNS]. Installs jackd2 and libjack-jackd2-dev together
# when missing (alone, jackd2 would take away the JACK library FluidSynth was built against).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-3}
bench="$build/bench/midi_out_timing"
if [ ! -x "$bench" ]; then
    echo "build the program first (cmake --build build)"
    exit 2
fi
. "$root/tools/packages.sh"
install_missing jackd2 libjack-jackd2-dev

for period in 64 256 1024; do
    echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
    # JACK's clients say on standard error what they could not reach while the server comes up.
    "$bench" "$period" "$runs" 2> >(grep -v -e 'Cannot connect' -e 'JackShm' -e 'jack server is not' >&2)
    echo
done
