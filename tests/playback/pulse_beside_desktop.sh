#!/usr/bin/env bash
# The sound tests' private PulseAudio server beside a desktop's: on a session bus of its own, a
# server that holds the name every server claims (org.PulseAudio1), then a sound test, which must
# run rather than skip.
#   pulse_beside_desktop.sh TEST_PROGRAM GTEST_FILTER
# Exits 77 (skipped) when dbus-run-session, gdbus or pulseaudio is missing.
set -u
command -v dbus-run-session >/dev/null && command -v gdbus >/dev/null &&
    command -v pulseaudio >/dev/null || exit 77
if [ -z "${QVT_IN_SESSION:-}" ]; then
    QVT_IN_SESSION=1 exec dbus-run-session -- "$0" "$@" 2> >(grep -v 'fd limit' >&2)
fi
program=$1 filter=$2
desk=$(mktemp -d)
server=
trap '[ -z "$server" ] || kill "$server" 2>/dev/null; rm -rf "$desk"' EXIT
mkdir -m 700 "$desk/run"
XDG_RUNTIME_DIR=$desk/run HOME=$desk pulseaudio -n --load=module-null-sink \
    --load=module-native-protocol-unix --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
    --log-target=file:"$desk/server.log" &
server=$!
owner() {
    gdbus call -e -d org.freedesktop.DBus -o /org/freedesktop/DBus \
        -m org.freedesktop.DBus.GetNameOwner org.PulseAudio1 2>/dev/null
}
for _ in $(seq 100); do owner >/dev/null && break; sleep 0.05; done
owner >/dev/null || { echo "FAIL: the desktop's server did not take org.PulseAudio1"; exit 1; }
out=$("$program" --gtest_filter="$filter" 2>&1)
status=$?
if grep -q '\[  SKIPPED \]' <<<"$out" || [ $status -ne 0 ]; then
    echo "FAIL: the sound test did not run beside the desktop's server:"
    echo "$out"
    exit 1
fi
echo "ran beside the desktop's server: $(grep -c '\[       OK \]' <<<"$out") test(s)"
