#!/usr/bin/env bash
# The program on a private session bus, driven from outside as the desktop's media controls do.
#   mpris_session.sh PROGRAM ARCHIVE
# Exits 77 (skipped) when dbus-run-session or gdbus is missing.
set -u
command -v dbus-run-session >/dev/null && command -v gdbus >/dev/null || exit 77
if [ -z "${QVT_IN_SESSION:-}" ]; then
    QVT_IN_SESSION=1 exec dbus-run-session -- "$0" "$@" 2> >(grep -v 'fd limit' >&2)
fi
program=$1 archive=$2
scratch=$(mktemp -d)
trap 'kill $app 2>/dev/null; rm -rf "$scratch"' EXIT
export QT_QPA_PLATFORM=offscreen QVT_AUDIO_DRIVER=file QVT_AUDIO_FILE=$scratch/out.wav
export TMPDIR=$scratch
"$program" "$archive" & app=$!

name=org.mpris.MediaPlayer2.qvtplayer path=/org/mpris/MediaPlayer2 player=org.mpris.MediaPlayer2.Player
bus() { gdbus call -e -d $name -o $path -m "$@"; }
# shellcheck disable=SC2317  # called through expect
get() { bus org.freedesktop.DBus.Properties.Get "$1" "$2"; }
failures=0
expect() {  # expect WHAT TEXT COMMAND...: the command's output contains TEXT
    local what=$1 text=$2 out
    shift 2
    out=$("$@" 2>&1)
    if [[ $out != *"$text"* ]]; then
        echo "FAIL: $what: expected \"$text\" in: $out"
        failures=$((failures + 1))
    fi
}
for _ in $(seq 100); do bus org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1 && break; sleep 0.1; done

expect identity "'QVT Player'" get org.mpris.MediaPlayer2 Identity
expect "stopped at first" "'Stopped'" get $player PlaybackStatus
expect "first song" "'xesam:trackNumber': <1>" get $player Metadata
bus $player.Play >/dev/null
expect playing "'Playing'" get $player PlaybackStatus
expect "seekable while playing" "<true>" get $player CanSeek
sleep 0.5
expect position "int64" get $player Position
bus $player.Next >/dev/null
expect "next song" "'xesam:trackNumber': <2>" get $player Metadata
expect "still playing" "'Playing'" get $player PlaybackStatus
bus org.freedesktop.DBus.Properties.Set $player LoopStatus "<'Playlist'>" >/dev/null
expect loop "'Playlist'" get $player LoopStatus
bus $player.Stop >/dev/null
expect stopped "'Stopped'" get $player PlaybackStatus
expect "not seekable when stopped" "<false>" get $player CanSeek
bus org.mpris.MediaPlayer2.Quit >/dev/null
for _ in $(seq 100); do kill -0 $app 2>/dev/null || break; sleep 0.1; done
if kill -0 $app 2>/dev/null; then
    echo "FAIL: Quit did not end the program"
    failures=$((failures + 1))
fi
leftover=$(find "$scratch" -name 'qvt*.tmp')
[ -z "$leftover" ] || { echo "FAIL: left behind: $leftover"; failures=$((failures + 1)); }
[ -s "$scratch/out.wav" ] || { echo "FAIL: no sound was written"; failures=$((failures + 1)); }
exit $((failures > 0))
