#!/usr/bin/env bash
# The program's command line in a terminal without a desktop: --help and --version print and
# exit without a display, Qt's own options still work, and a start without a display says in one
# line what it needs instead of Qt's abort. In English and in Japanese.
#   command_line.sh PROGRAM VERSION
set -u
program=$1 version=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
printf 'hello' >"$scratch/text.qvt"
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
# Runs the program with no display, the language of $lang and the extra variables given before
# "--"; its status, standard output and standard error land in $status, $out and $err.
run() {
    local vars=()
    while [ "$1" != -- ]; do
        vars+=("$1")
        shift
    done
    shift
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u LC_ALL -u LC_MESSAGES -u LANGUAGE \
        LANG="$lang" XDG_RUNTIME_DIR="$scratch" TMPDIR="$scratch" "${vars[@]}" \
        timeout -s KILL 10 "$program" "$@" >"$scratch/out" 2>"$scratch/err"
    status=$?
    out=$(cat "$scratch/out")
    err=$(cat "$scratch/err")
}
expect() {  # expect WHAT EXPECTED ACTUAL
    [ "$2" = "$3" ] || fail "$1: expected [$2], got [$3]"
}

for lang in C ja_JP.UTF-8; do
    if [ $lang = C ]; then
        usage="Usage: qvtplayer [ARCHIVE.qvt]"
        unset_line="qvtplayer needs a desktop session: DISPLAY and WAYLAND_DISPLAY are not set (in a terminal, qvt plays the songs)"
        unreachable="qvtplayer needs a desktop session: cannot open the display (DISPLAY=:97531)"
    else
        usage="使い方: qvtplayer [ARCHIVE.qvt]"
        unset_line="qvtplayer にはデスクトップのセッションが必要です: DISPLAY も WAYLAND_DISPLAY も設定されていません (端末では qvt で曲を演奏できます)"
        unreachable="qvtplayer にはデスクトップのセッションが必要です: ディスプレイを開けません (DISPLAY=:97531)"
    fi
    for args in "--help" "-h" "-platform offscreen --help" "$scratch/text.qvt --help"; do
        # shellcheck disable=SC2086  # the arguments are split on purpose
        run -- $args
        expect "$lang: status of $args" 0 "$status"
        expect "$lang: first line of $args" "$usage" "${out%%$'\n'*}"
        expect "$lang: standard error of $args" "" "$err"
    done
    for args in "--version" "-V"; do
        run -- $args
        expect "$lang: status of $args" 0 "$status"
        expect "$lang: $args" "qvtplayer $version" "$out"
    done

    run -- "$scratch/text.qvt"
    expect "$lang: status without a display" 1 "$status"
    expect "$lang: said without a display" "$unset_line" "$err"
    expect "$lang: written without a display" "" "$out"
    run DISPLAY=:97531 -- "$scratch/text.qvt"
    expect "$lang: status with a display that is not there" 1 "$status"
    expect "$lang: said with a display that is not there" "$unreachable" "$err"
    run -- -platform wayland -display :97531 "$scratch/text.qvt"
    expect "$lang: status with a platform that cannot start" 1 "$status"
    expect "$lang: said with a platform that cannot start" \
        "${unreachable/DISPLAY=:97531/-platform wayland, -display :97531}" "$err"
done

# Qt's own options are still Qt's: with -platform the window starts without a display (and a
# signal ends it).
lang=C
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$scratch" \
    QVT_AUDIO_DRIVER=file "$program" -platform offscreen >/dev/null 2>"$scratch/err" &
app=$!
sleep 1
if kill -0 $app 2>/dev/null; then
    kill -TERM $app
    wait $app
    expect "-platform offscreen: status after SIGTERM" 0 "$?"
else
    wait $app
    fail "-platform offscreen did not start the window: $(cat "$scratch/err")"
fi
exit $((failures > 0))
