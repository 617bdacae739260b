#!/usr/bin/env bash
# The program ended by signals, as the session's end, Ctrl+C or a service manager end it, on a
# virtual display: while the start-up's warning box is up, while a dialog is open after a song
# was played (its temporary file must go), and by a second signal at once.
#   signals_session.sh PROGRAM ARCHIVE
# Exits 77 (skipped) when Xvfb or xdotool is missing.
set -u
# Job control: the programs started in the background keep SIGINT, as from a terminal.
set -m
command -v Xvfb >/dev/null && command -v xdotool >/dev/null || exit 77
program=$1 archive=$2
scratch=$(mktemp -d)
chmod 700 "$scratch"
app=
# Xvfb picks a free display itself and names it once it is ready.
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$scratch/display" >/dev/null 2>&1 &
xvfb=$!
trap 'kill $app $xvfb 2>/dev/null; rm -rf "$scratch"' EXIT
for _ in $(seq 250); do [ -s "$scratch/display" ] && break; sleep 0.02; done
[ -s "$scratch/display" ] || { echo "FAIL: Xvfb did not start"; exit 1; }
DISPLAY=":$(cat "$scratch/display")"
export DISPLAY XDG_RUNTIME_DIR=$scratch TMPDIR=$scratch
export QVT_AUDIO_DRIVER=file QVT_AUDIO_FILE=$scratch/out.wav
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
printf 'hello' >"$scratch/text.qvt"
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
# Waits up to 5 s for a visible window whose title matches $1; its id in $window.
window_named() {
    window=
    for _ in $(seq 250); do
        window=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
        [ -n "$window" ] && return 0
        sleep 0.02
    done
    fail "no window \"$1\" appeared"
    return 1
}
# Waits up to 5 s for the program to end; its status in $status, the milliseconds since $start
# in $took. A program that does not end is killed and counts as a failure.
ended() {
    for _ in $(seq 250); do
        kill -0 $app 2>/dev/null || break
        sleep 0.02
    done
    if kill -0 $app 2>/dev/null; then
        fail "$1: still running 5 s after the signal"
        kill -KILL $app
    fi
    wait $app
    status=$?
    took=$((($(date +%s%N) - start) / 1000000))
    echo "$1: ended in $took ms, status $status"
}
temp_files() { find "$scratch" -maxdepth 1 -name 'qvt*.tmp'; }
# Starts the program on the archive and plays its first song: its temporary file is there.
start_playing() {
    "$program" "$archive" 2>>"$scratch/err" &
    app=$!
    window_named "QVT Player - " || return 1
    main=$window
    # Without a window manager the window has the keyboard only once it is given it.
    xdotool windowfocus --sync "$main" 2>/dev/null
    for _ in $(seq 25); do
        xdotool key --window "$main" F5
        for _ in $(seq 10); do
            [ -n "$(temp_files)" ] && return 0
            sleep 0.02
        done
    done
    fail "Play made no temporary file"
    return 1
}

# The warning box of a file that is not an archive, shown before the window is.
"$program" "$scratch/text.qvt" 2>>"$scratch/err" &
app=$!
if window_named "警告"; then
    start=$(date +%s%N)
    kill -TERM $app
    ended "SIGTERM through the warning box"
    [ "$status" -eq 0 ] || fail "SIGTERM through the warning box: status $status"
fi

# The Open dialog over a window that plays: Ctrl+C's signal closes it all and removes the file.
if start_playing; then
    xdotool windowfocus --sync "$main" 2>/dev/null
    xdotool key --window "$main" ctrl+o
    if window_named "^Open$|^開く$"; then
        start=$(date +%s%N)
        kill -INT $app
        ended "SIGINT through the Open dialog"
        [ "$status" -eq 0 ] || fail "SIGINT through the Open dialog: status $status"
        [ -z "$(temp_files)" ] || fail "SIGINT through the Open dialog left $(temp_files)"
    fi
fi

# A second signal before the first is done with ends the program at once, taking its temporary
# file with it: both arrive while it is stopped, so that the second comes before it could close
# anything.
if start_playing; then
    kill -STOP $app
    kill -TERM $app
    kill -INT $app
    start=$(date +%s%N)
    kill -CONT $app
    ended "a second signal"
    [ "$status" -eq 130 ] || [ "$status" -eq 143 ] || fail "a second signal: status $status"
    [ -z "$(temp_files)" ] || fail "a second signal left $(temp_files)"
    rm -f "$scratch"/qvt*.tmp
fi

# Without a box, SIGHUP (the terminal or session gone) ends it as closing the window does.
if start_playing; then
    start=$(date +%s%N)
    kill -HUP $app
    ended "SIGHUP"
    [ "$status" -eq 0 ] || fail "SIGHUP: status $status"
    [ -z "$(temp_files)" ] || fail "SIGHUP left $(temp_files)"
fi
app=
[ $failures -eq 0 ] || cat "$scratch/err"
exit $((failures > 0))
