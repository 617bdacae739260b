#!/usr/bin/env bash
# Shared set-up of ./run and ./test: installs what is missing, configures and builds.
# Quick when everything is already in place.
set -euo pipefail

packages=(build-essential cmake pkg-config git
          qt6-base-dev libfluidsynth-dev libpulse-dev libsndfile1-dev libsystemd-dev
          fluid-soundfont-gm fluid-soundfont-gs
          libgtest-dev libgmock-dev libbenchmark-dev
          fonts-ipafont-gothic desktop-file-utils shared-mime-info appstream
          qt6-translations-l10n dbus libglib2.0-bin
          gettext locales libc-l10n libasound2-dev xvfb xdotool openbox
          libjack-jackd2-dev jackd2)
. "$(dirname "${BASH_SOURCE[0]}")/packages.sh"
# jackd2 (a JACK server for the MIDI output's tests) asks whether to allow real-time priority:
# the tests need none. It must come with libjack-jackd2-dev in one install, as listed: alone it
# would replace the JACK library that libfluidsynth-dev was built against.
if ! package_installed jackd2; then
    preseed=(debconf-set-selections)
    [ "$(id -u)" -eq 0 ] || preseed=(sudo debconf-set-selections)
    echo "jackd2 jackd/tweak_rt_limits boolean false" | "${preseed[@]}"
fi
install_missing "${packages[@]}"

# qvt speaks Japanese under a Japanese locale; glibc needs the locale itself to exist. Without
# the rights to make it, the tests that need it skip.
if ! locale -a 2>/dev/null | grep -qi '^ja_JP\.utf-\?8$'; then
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo -n)
    "${sudo_cmd[@]}" localedef -i ja_JP -f UTF-8 ja_JP.UTF-8 2>/dev/null ||
        echo "Could not make the ja_JP.UTF-8 locale; the Japanese tests of qvt will skip."
fi

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build"
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVT_WERROR=$werror >/dev/null
fi
cmake --build "$build" -j"$(nproc)" "$@"
