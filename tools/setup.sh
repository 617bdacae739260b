#!/usr/bin/env bash
# Shared set-up of ./run and ./test: installs what is missing, configures and builds.
# Quick when everything is already in place.
set -euo pipefail

packages=(build-essential cmake pkg-config git
          qt6-base-dev libfluidsynth-dev libpulse-dev fluid-soundfont-gm
          libgtest-dev libgmock-dev libbenchmark-dev
          fonts-ipafont-gothic desktop-file-utils shared-mime-info)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" >/dev/null
fi

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build"
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVT_WERROR=$werror >/dev/null
fi
cmake --build "$build" -j"$(nproc)" "$@"
