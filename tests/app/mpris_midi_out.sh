#!/usr/bin/env bash
# The program with QVT_MIDI_OUT on a private session bus, driven as the desktop's media controls
# do, its songs received by JACK's own MIDI monitor (jack_midi_dump) on a JACK dummy server of
# the test's own: play, seek, volume, next, stop, play again and SIGTERM each reach the module as
# they should, and nothing of FluidSynth is loaded.
#   mpris_midi_out.sh PROGRAM ARCHIVE
# Exits 77 (skipped) when dbus-run-session, gdbus, jackd or jack_midi_dump is missing.
set -u
for tool in dbus-run-session gdbus jackd jack_midi_dump; do
    command -v $tool >/dev/null || exit 77
done
if [ -z "${QVT_IN_SESSION:-}" ]; then
    QVT_IN_SESSION=1 exec dbus-run-session -- "$0" "$@" 2> >(grep -v 'fd limit' >&2)
fi
program=$1 archive=$2
scratch=$(mktemp -d)
server=qvt-mpris-$$
app='' jackd='' dump=''
# shellcheck disable=SC2317  # called by the trap
stop() {  # stop PID: as a user would, then for sure
    [ -n "$1" ] || return 0
    kill "$1" 2>/dev/null
    for _ in $(seq 100); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.05; done
    kill -9 "$1" 2>/dev/null
}
# A JACK server is stopped, never killed: a killed one keeps its place in JACK's registry.
trap 'stop "$app"; stop "$dump"; stop "$jackd"; rm -rf "$scratch"' EXIT
export JACK_DEFAULT_SERVER=$server
jackd -n "$server" -d dummy -r 48000 -p 256 >/dev/null 2>&1 & jackd=$!
for _ in $(seq 100); do jack_lsp >/dev/null 2>&1 && break; sleep 0.05; done
jack_midi_dump -a module >"$scratch/dump.txt" 2>/dev/null & dump=$!
for _ in $(seq 100); do jack_lsp 2>/dev/null | grep -q '^module:input$' && break; sleep 0.05; done

export QT_QPA_PLATFORM=offscreen QVT_MIDI_OUT=jack:module:input TMPDIR=$scratch
"$program" "$archive" & app=$!

name=org.mpris.MediaPlayer2.qvtplayer path=/org/mpris/MediaPlayer2 player=org.mpris.MediaPlayer2.Player
bus() { gdbus call -e -d $name -o $path -m "$@"; }
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
# How many lines of the dump hold TEXT.
count() { grep -c -- "$1" "$scratch/dump.txt"; }
# The panic: all sound off on every channel of the port.
panics() { echo $(($(count ': b[0-9a-f] 78 00') / 16)); }
for _ in $(seq 100); do bus org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1 && break; sleep 0.1; done

bus $player.Play >/dev/null
sleep 0.6
[ "$(count ': f0 ')" -ge 1 ] || fail "no reset before the song"
[ "$(count ': 9[0-9a-f] ')" -ge 1 ] || fail "no note of the song"
grep -q libfluidsynth "/proc/$app/maps" && fail "FluidSynth is loaded"
bus $player.Seek 2000000 >/dev/null
sleep 0.3
[ "$(panics)" -eq 1 ] || fail "seek: $(panics) panics, not 1"
bus org.freedesktop.DBus.Properties.Set $player Volume "<0.5>" >/dev/null
sleep 0.2
[ "$(count ': f0 7f 7f 04 01 00 40 f7')" -ge 1 ] || fail "no master volume at half"
bus $player.Next >/dev/null
sleep 0.3
[ "$(panics)" -eq 2 ] || fail "next: $(panics) panics, not 2"
bus $player.Stop >/dev/null
sleep 0.2
[ "$(panics)" -eq 3 ] || fail "stop: $(panics) panics, not 3"
bus $player.Play >/dev/null
sleep 0.3
kill -TERM "$app"
for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.05; done
kill -0 "$app" 2>/dev/null && fail "SIGTERM did not end the program"
app=
sleep 0.2
[ "$(panics)" -ge 4 ] || fail "SIGTERM: $(panics) panics, not 4 or more"
tail -1 "$scratch/dump.txt" | grep -q ': bf 78 00' || fail "SIGTERM: the last message is not the panic's"
echo "the module received $(wc -l <"$scratch/dump.txt") messages: $(count ': 9[0-9a-f] ') notes on," \
    "$(count ': f0 ') system exclusive, $(panics) panics"
[ $failures -eq 0 ] || { echo "--- what the module received:"; cat "$scratch/dump.txt"; }
exit $((failures > 0))
