#!/usr/bin/env bash
# Runs every libFuzzer target of tests/fuzz for SECONDS each (default 60), with AddressSanitizer
# and UndefinedBehaviorSanitizer, in the build folder build-fuzz:
#   tools/fuzz.sh [SECONDS]
# Corpora grow in build-fuzz/corpus/TARGET, seeded from the demo archive and its songs; crashes
# are written to build-fuzz/findings. Installs clang if it is missing.
set -euo pipefail
seconds=${1:-60}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-fuzz"

. "$root/tools/packages.sh"
install_missing clang libclang-rt-dev
"$root/tools/setup.sh" --target qvt core_test_version_info >/dev/null  # for the seeds

targets=(fuzz_midi fuzz_archive fuzz_playback fuzz_version fuzz_limiter fuzz_options
    fuzz_chase fuzz_module_messages fuzz_loop_points)
if [ ! -f "$build/CMakeCache.txt" ]; then
    CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DQVT_FUZZ=ON -DQVT_SANITIZE=ON -DQVT_BUILD_TESTS=OFF -DQVT_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"

# Seeds: the demo archive, its songs, and the program's own version resource in an ELF file.
seeds="$build/seeds"
rm -rf "$seeds" && mkdir -p "$seeds/archive" "$seeds/midi" "$seeds/version"
cp "$root/examples/demo.qvt" "$seeds/archive/"
"$root/build/src/cli/qvt" extract --all --force "$root/examples/demo.qvt" -o "$seeds/midi" >/dev/null
objcopy -O elf64-x86-64 --only-section=.qvt_version "$root/build/tests/core_test_version_info" \
    "$seeds/version/qvt.elf" 2>/dev/null || true
# The limiter: a loud chord at 44.1 kHz in blocks of 64, and a burst at 8 kHz: the rate's two
# bytes, the byte that cuts the blocks, then pairs of floats. qvt's command line: arguments
# separated by NUL bytes.
mkdir -p "$seeds/limiter" "$seeds/options"
python3 - "$seeds/limiter" <<'PY'
import math, struct, sys
def seed(name, rate_bytes, cut, frames, level, rate):
    samples = b''.join(struct.pack('<ff', level * math.sin(i * 2200 / rate),
                                   -0.6 * level * math.sin(i * 3300 / rate)) for i in range(frames))
    open(f"{sys.argv[1]}/{name}", 'wb').write(bytes(rate_bytes) + bytes([cut]) + samples)
seed('chord', [0x39, 0x6a], 0x80, 2000, 3.0, 44100)
seed('burst', [0x0a, 0x6a], 0x35, 600, 1.5, 8000)
PY
printf 'play\0a.qvt\0002\0--start\0001:30.5\0--loops\0003\0--fade\0005.5' >"$seeds/options/play"
printf 'render\0a.qvt\0--all\0-j\0004\0-o\0out\0--fade=600' >"$seeds/options/render"
# A GS reset, an XG part's volume and a GS master tune, each after its port byte; for the chase,
# a few messages of its alphabet (three bytes each).
mkdir -p "$seeds/fuzz_module_messages" "$seeds/fuzz_chase"
printf '\x00\x41\x10\x42\x12\x40\x00\x7f\x00\x41\xf7' >"$seeds/fuzz_module_messages/gs_reset"
printf '\x01\x43\x10\x4c\x08\x01\x0b\x40\xf7' >"$seeds/fuzz_module_messages/xg_volume"
printf '\x00\x41\x10\x42\x12\x40\x00\x00\x00\x04\x0f\x00\x00\x00\xf7' \
    >"$seeds/fuzz_module_messages/gs_tune"
printf '\x05\x0a\x00\x00\x03\x01\x10\x03\x60\x1a\x0f\x00\x07\x05\x00\x0f\x20\x00\x00\x3c\x64' \
    >"$seeds/fuzz_chase/messages"

mkdir -p "$build/findings"
status=0
for t in "${targets[@]}"; do
    case $t in
        fuzz_archive) seed=archive ;;
        fuzz_version) seed=version ;;
        fuzz_limiter) seed=limiter ;;
        fuzz_options) seed=options ;;
        fuzz_chase | fuzz_module_messages) seed=$t ;;
        *) seed=midi ;;
    esac
    corpus="$build/corpus/$t"
    mkdir -p "$corpus"
    echo "== $t: ${seconds} s"
    if ! "$build/tests/fuzz/$t" "$corpus" "$seeds/$seed" -dict="$root/tests/fuzz/qvt.dict" \
        -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -timeout=10 \
        -artifact_prefix="$build/findings/$t-" -print_final_stats=1 2>"$build/$t.log"; then
        status=1
        tail -n 40 "$build/$t.log"
    fi
    grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$build/$t.log" || true
done
exit $status
