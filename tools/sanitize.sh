#!/usr/bin/env bash
# The whole test suite under AddressSanitizer + UndefinedBehaviorSanitizer (build-asan), then the
# playback and player tests and qvt render --all under ThreadSanitizer (build-tsan). Each build
# folder is configured once.
#   tools/sanitize.sh [asan|tsan]   (both when no argument is given)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/tools/setup.sh" --target qvt >/dev/null  # installs what the builds need
which=${1:-both}
jobs=$(nproc)

configure() {  # folder, options...
    local build=$1
    shift
    if [ ! -f "$build/CMakeCache.txt" ]; then
        cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVT_BUILD_BENCH=OFF \
            "$@" >/dev/null
    fi
}

if [ "$which" = both ] || [ "$which" = asan ]; then
    configure "$root/build-asan" -DQVT_SANITIZE=ON
    cmake --build "$root/build-asan" -j"$jobs"
    (cd "$root/build-asan" &&
        ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest --output-on-failure -j"$jobs" --timeout 900)
fi

if [ "$which" = both ] || [ "$which" = tsan ]; then
    configure "$root/build-tsan" -DQVT_SANITIZE_THREAD=ON
    # The engine's threads, and the player core that takes their notices.
    # Not the PulseAudio test: libpulse is not built for ThreadSanitizer, which then reports its
    # own main loop's mutexes as misused.
    tests=$(cd "$root/tests" && for f in playback/test_*.cpp player/test_*.cpp; do
        [[ $f == *pulse_output* ]] || echo "$f"
    done | sed 's|/|_|; s/\.cpp$//')
    # shellcheck disable=SC2086
    cmake --build "$root/build-tsan" -j"$jobs" --target $tests
    for t in $tests; do
        echo "== $t (ThreadSanitizer)"
        QT_QPA_PLATFORM=offscreen QVT_AUDIO_DRIVER=file \
            TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tools/tsan.supp" \
            "$root/build-tsan/tests/$t"
    done
    # qvt render --all's threads: the tests run qvt built with ThreadSanitizer, which exits with
    # an error at the first race and so fails the test.
    cmake --build "$root/build-tsan" -j"$jobs" --target qvt cli_test_qvt
    echo "== qvt render --all (ThreadSanitizer)"
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tools/tsan.supp" \
        "$root/build-tsan/tests/cli_test_qvt" --gtest_filter='QvtSound.RenderAll*'
fi
