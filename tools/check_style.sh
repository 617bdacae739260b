#!/usr/bin/env bash
# The house rules, checked: every C++ file as clang-format writes it; the code without Qt
# (src/core, src/playback, src/cli) clean under the small clang-tidy set of .clang-tidy; and the
# layers kept apart: nothing in src/core or src/playback includes Qt, and core includes nothing
# of the layers above it. Needs a configured build folder (for clang-tidy's compile commands).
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

# Layers: app and cli -> player -> playback -> core.
if grep -nE '^\s*#\s*include\s*<Q' src/core/* src/playback/*; then
    fail "Qt included below the player (above)"
fi
if grep -nE '^\s*#\s*include\s*"(synth_|sound_module|fluid_|pulse_|player_|media_player|main_form|messages)' \
    src/core/*; then
    fail "the core includes a header of a layer above it (above)"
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
    mapfile -t tidy < <(git ls-files 'src/core/*.cpp' 'src/playback/*.cpp' 'src/cli/*.cpp')
    findings=$(clang-tidy -p "$build" --quiet "${tidy[@]}" 2>/dev/null | grep -E 'warning:|error:' || true)
    [ -z "$findings" ] || fail "clang-tidy found:"$'\n'"$findings"

fi
[ $failed -eq 0 ] && echo "check_style: format, layers, clang-tidy and shellcheck clean"
exit $failed
