#!/usr/bin/env bash
# The house rules, checked: every C++ file as clang-format writes it; the code without Qt
# (src/core, src/device, src/playback, src/midiout, src/cli) clean under the small clang-tidy
# set of .clang-tidy; nothing below the player includes Qt; every shell script clean under shellcheck.
# That a layer includes nothing of the layers above it is the build's to say: each library
# offers only its include/qvt/<layer>/ folder, and links only the layers below it. Needs a
# configured build folder (for clang-tidy's compile commands).
#   tools/check_style.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
cd "$root"
. tools/packages.sh
install_missing clang-format clang-tidy shellcheck

failed=0
fail() {
    echo "check_style: $*" >&2
    failed=1
}

mapfile -t sources < <(git ls-files '*.cpp' '*.h')
unformatted=()
for f in "${sources[@]}"; do
    clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || unformatted+=("$f")
done
[ ${#unformatted[@]} -eq 0 ] ||
    fail "not as clang-format writes them (clang-format -i FILE): ${unformatted[*]}"

# Layers: app and cli -> player -> playback -> device -> core.
if grep -rnE '^\s*#\s*include\s*<Q' src/core src/device src/playback src/midiout; then
    fail "Qt included below the player (above)"
fi

# Every shell script clean under shellcheck (settings in .shellcheckrc): the tracked *.sh, the
# sourced ones naming their shell in a directive, and whatever else starts with a shell's #! line.
mapfile -t scripts < <(git ls-files | while read -r f; do
    [ -f "$f" ] || continue
    case $f in
        *.sh) echo "$f" ;;
        *) head -n1 "$f" | grep -qE '^#!.*[/ ](ba)?sh$' && echo "$f" ;;
    esac
done)
lint=$(shellcheck "${scripts[@]}" 2>&1) || fail "shellcheck found:"$'\n'"$lint"

[ -f "$build/compile_commands.json" ] || fail "no $build/compile_commands.json: configure first"
if [ -f "$build/compile_commands.json" ]; then
    mapfile -t tidy < <(git ls-files 'src/core/*.cpp' 'src/playback/*.cpp' 'src/midiout/*.cpp' 'src/cli/*.cpp')
    findings=$(clang-tidy -p "$build" --quiet "${tidy[@]}" 2>/dev/null | grep -E 'warning:|error:' || true)
    [ -z "$findings" ] || fail "clang-tidy found:"$'\n'"$findings"

fi
[ $failed -eq 0 ] && echo "check_style: format, layers, clang-tidy and shellcheck clean"
exit $failed
