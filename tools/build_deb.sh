#!/usr/bin/env bash
# Builds the Debian packages qvt and qvtplayer from the committed tree (with any changes to
# tracked files), in a scratch folder outside the work tree, then checks them with lintian and
# hardening-check. Installs what the build needs.
#   tools/build_deb.sh [OUT_DIR]     (default: $TMPDIR/qvt-deb; emptied first)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-${TMPDIR:-/tmp}/qvt-deb}")
# The folder is emptied first: only one that is empty or that this script made, and never the
# work tree, a folder inside it or one holding it.
if [[ $root/ == "${out%/}/"* || $out/ == "$root/"* ]] ||
    { [ -n "$(ls -A "$out" 2>/dev/null)" ] && [ ! -f "$out/.build_deb" ]; }; then
    echo "build_deb: give an empty scratch folder apart from the work tree, not $out" >&2
    exit 2
fi
start=$SECONDS

. "$root/tools/packages.sh"
install_missing dpkg-dev debhelper lintian devscripts
if ! dpkg-checkbuilddeps "$root/debian/control" 2>/dev/null; then
    echo "Installing the build dependencies"
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get build-dep -y -qq --no-install-recommends \
        "$root" >/dev/null
fi

rm -rf "$out"
mkdir -p "$out/src"
touch "$out/.build_deb"
cd "$root"
# git stash create records the tracked files as they are now; it prints nothing when unchanged.
tree=$(git -c user.name=build_deb -c user.email=build_deb@localhost stash create)
git archive --format=tar "${tree:-HEAD}" | tar -x -C "$out/src"
cd "$out/src"
echo "Building in $out/src"
dpkg-buildpackage -us -uc -b -J"$(nproc)" >"$out/build.log" 2>&1 ||
    { tail -n 40 "$out/build.log"; echo "dpkg-buildpackage failed: $out/build.log"; exit 1; }
cd "$out"
ls -1 ./*.deb

echo "lintian:"
lintian --fail-on error,warning --display-info ./*.changes
echo "hardening-check:"
for deb in qvt_*.deb qvtplayer_*.deb; do dpkg-deb -x "$deb" "$out/unpacked"; done
# Debian 12's dpkg-buildflags adds no -fcf-protection, so control flow integrity is not asked for.
hardening-check --nocfprotection "$out/unpacked/usr/bin/qvt"
# Every libc call in qvtplayer that _FORTIFY_SOURCE could guard either has its bounds proved at
# compile time or writes through a pointer of unknown size (memcpy, read and the like into
# containers), so the binary holds no checked call for hardening-check to find. That every file
# was compiled with the distribution's flags is checked in the build log instead.
hardening-check --nocfprotection --nofortify "$out/unpacked/usr/bin/qvtplayer"
compiled=$(grep -c 'Building CXX object' build.log || true)
hardened=$(grep -E '/usr/bin/(c\+\+|cc) .* -c \S+\.(c|cc|cpp)$' build.log |
    grep -- '-D_FORTIFY_SOURCE=2' | grep -- '-fstack-protector-strong' | grep -- ' -O2 ' |
    grep -cv -- '-U_FORTIFY_SOURCE\|-fno-stack-protector\|-O0' || true)
if [ "$compiled" -eq 0 ] || [ "$hardened" -ne "$compiled" ]; then
    echo "Only $hardened of the $compiled C++ files were compiled with the distribution's flags"
    exit 1
fi
echo "All $compiled C++ files compiled with -O2 -D_FORTIFY_SOURCE=2 -fstack-protector-strong"
echo "Packages built and checked in $((SECONDS - start)) s: $out"
