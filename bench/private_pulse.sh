# shellcheck shell=bash
# Sourced by the sound benches. start_private_pulse FOLDER: a private PulseAudio server of its own
# (its runtime folder and socket under FOLDER, a null sink "bench" at 44.1 kHz, the default),
# that every later pactl, parecord and player of the bench reaches through PULSE_SERVER. Its pid
# is added to the caller's array `pids`, for the caller's clean-up to stop. Exits the bench when
# the server does not start.
start_private_pulse() {
    local work=$1
    export XDG_RUNTIME_DIR="$work/run" PULSE_RUNTIME_PATH="$work/run"
    mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
    cat >"$work/server.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$work/sock/native
load-module module-null-sink sink_name=bench rate=44100 sink_properties=device.description=bench
set-default-sink bench
PA
    # Open to every user: the sound bench also plays as an ordinary one.
    mkdir -p "$work/sock" && chmod 755 "$work/sock"
    export PULSE_SERVER="unix:$work/sock/native"
    # Off the desktop's session bus (also as found through the display), where the desktop's own
    # server holds the name every server claims and a second one exits at once.
    HOME="$work" DBUS_SESSION_BUS_ADDRESS=disabled: env -u DISPLAY \
        pulseaudio -n -F "$work/server.pa" --daemonize=no --exit-idle-time=-1 \
        --use-pid-file=no --log-target=file:"$work/server.log" &
    pids+=($!)
    for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
    pactl info >/dev/null || {
        echo "the private sound server did not start: $(tail -n1 "$work/server.log" 2>/dev/null)"
        exit 1
    }
}
