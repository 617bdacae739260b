#!/usr/bin/env bash
# Installs the packages that tools/build_deb.sh built into a fresh Debian chroot, as a user would
# with apt-get, runs both programs, validates the desktop entry, the MIME type and the metainfo
# where they were installed, purges the packages and checks that they left nothing behind.
#   tools/deb_smoke.sh [DEB_DIR]      (default: $TMPDIR/qvt-deb)
# Exits 77 (skipped) where it cannot make the chroot: not root, not Debian, no debootstrap, or
# debootstrap failing (no way to the distribution's mirror).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
debs=${1:-${TMPDIR:-/tmp}/qvt-deb}
start=$SECONDS
skip() { echo "deb_smoke: skipped: $*"; exit 77; }
phase() { echo "--- $* (at $((SECONDS - start)) s)"; }
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

shopt -s nullglob
packages=("$debs"/qvtplayer_*.deb "$debs"/qvt_*.deb)
if [ ${#packages[@]} -ne 2 ]; then
    echo "deb_smoke: expected one qvt and one qvtplayer package in $debs; run tools/build_deb.sh" >&2
    exit 1
fi
[ "$(id -u)" -eq 0 ] || skip "making a chroot needs root"
# shellcheck disable=SC1091
. /etc/os-release
if [ "${ID:-}" != debian ] || [ -z "${VERSION_CODENAME:-}" ]; then
    skip "not a Debian machine"
fi
if ! command -v debootstrap >/dev/null; then
    { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
        --no-install-recommends debootstrap >/dev/null; } || skip "debootstrap cannot be installed"
fi
# The chroot takes its packages from where this machine takes Debian's. The format is apt's.
# shellcheck disable=SC2016
sources=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(LABEL)' |
    awk -v c="$VERSION_CODENAME" '$3 ~ /^Debian/ && index($2, c) == 1 {print "deb", $1, $2, "main"}' |
    sort -u)
mirror=$(awk -v c="$VERSION_CODENAME" '$3 == c {print $2; exit}' <<<"$sources")
[ -n "$mirror" ] || skip "apt has no Debian $VERSION_CODENAME source configured"

work=$(mktemp -d "${TMPDIR:-/var/tmp}/qvt-deb-smoke.XXXXXX")
rootfs=$work/root
app=
cleanup() {
    [ -n "$app" ] && kill "$app" 2>/dev/null
    for p in /proc/[0-9]*; do  # whatever still runs inside the chroot
        [ "$(readlink "$p/root" 2>/dev/null)" = "$rootfs" ] && kill -KILL "${p#/proc/}" 2>/dev/null
    done
    if mountpoint -q "$rootfs/proc"; then umount "$rootfs/proc" || umount -l "$rootfs/proc"; fi
    if findmnt -rn -o TARGET | grep -q "^$work"; then
        echo "deb_smoke: something is still mounted under $work; left in place"
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT

phase "debootstrap $VERSION_CODENAME"
cache=/var/cache/apt/archives
if ! debootstrap --variant=minbase --cache-dir="$cache" "$VERSION_CODENAME" "$rootfs" "$mirror" \
    >"$work/debootstrap.log" 2>&1; then
    tail -n 5 "$work/debootstrap.log"
    skip "debootstrap could not make a Debian chroot"
fi
echo "$sources" >"$rootfs/etc/apt/sources.list"
cp /etc/resolv.conf "$rootfs/etc/resolv.conf"
printf '#!/bin/sh\nexit 101\n' >"$rootfs/usr/sbin/policy-rc.d"  # start no services
chmod +x "$rootfs/usr/sbin/policy-rc.d"
mount -t proc proc "$rootfs/proc"
# Packages this machine already downloaded, shared as hard links (nothing when on another disk).
cp -l "$cache"/*.deb "$rootfs/var/cache/apt/archives/" 2>/dev/null || true
mkdir -p "$rootfs/smoke/home" && mkdir -m 700 "$rootfs/smoke/run"
cp "${packages[@]}" "$root/examples/demo.qvt" "$root/tests/app/mpris_session.sh" "$rootfs/smoke/"
in_chroot=("/smoke/${packages[0]##*/}" "/smoke/${packages[1]##*/}")
root_env=(chroot "$rootfs" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/smoke/home
    LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive)
in_root() { "${root_env[@]}" "$@"; }
apt_root() { in_root apt-get -y -q -o Dpkg::Use-Pty=0 "$@" >>"$work/apt.log" 2>&1 || {
    tail -n 20 "$work/apt.log"
    echo "deb_smoke: apt-get $* failed in the chroot" >&2
    exit 1
}; }
# The validators, as a desktop has them, and a session bus to drive the player through.
apt_root update
apt_root dist-upgrade
apt_root install --no-install-recommends desktop-file-utils appstream shared-mime-info \
    dbus-daemon libglib2.0-bin

snapshot() {  # every file and link outside the package manager's own records, with its checksum
    (cd "$rootfs" && find . -xdev \( -path ./proc -o -path ./smoke -o -path ./tmp \
        -o -path ./var/cache -o -path ./var/lib/apt -o -path ./var/lib/dpkg -o -path ./var/log \) \
        -prune -o \( -type f -o -type l \) -print0 | sort -z | xargs -0 md5sum 2>/dev/null) || true
}
snapshot >"$work/before"

phase "apt-get install ./qvtplayer_*.deb ./qvt_*.deb"
apt_root install --no-install-recommends "${in_chroot[@]}"
grep -E '^[0-9]+ upgraded, [0-9]+ newly installed' "$work/apt.log" | tail -n 1

phase "qvt"
out=$(in_root qvt --version 2>&1) || fail "qvt --version: $out"
version=$(dpkg-deb -f "$debs"/qvt_*.deb Version)
[ "$(head -n 1 <<<"$out")" = "qvt $version" ] ||
    fail "qvt --version says \"$out\", the package is $version"
# and names the SoundFonts it plays with, here those of the package's dependency.
grep -q '^SoundFonts: .*\.sf[23]' <<<"$out" || fail "qvt --version names no SoundFont: $out"
out=$(in_root qvt list /smoke/demo.qvt 2>&1) || fail "qvt list: $out"
echo "$out"
[ "$(grep -c ' ok$' <<<"$out")" -eq 4 ] || fail "qvt list does not show the demo's four songs as ok"
out=$(in_root qvt check /smoke/demo.qvt 2>&1) || fail "qvt check: $out"
# Through FluidSynth and the SoundFont the package depends on.
out=$(in_root qvt render /smoke/demo.qvt 1 -o /smoke/one.wav 2>&1) || fail "qvt render: $out"
size=$(stat -c %s "$rootfs/smoke/one.wav" 2>/dev/null || echo 0)
[ "$size" -gt 1000000 ] || fail "qvt render wrote $size bytes for a 29-second song"
[ -s "$rootfs/usr/share/man/man1/qvt.1.gz" ] || fail "no man page for qvt"
[ -s "$rootfs/usr/share/locale/ja/LC_MESSAGES/qvt.mo" ] || fail "no Japanese messages for qvt"

phase "qvtplayer"
# chroot and env exec what follows: the job's process is the program's own.
(exec "${root_env[@]}" XDG_RUNTIME_DIR=/smoke/run QT_QPA_PLATFORM=offscreen QVT_AUDIO_DRIVER=file \
    qvtplayer /smoke/demo.qvt >"$work/qvtplayer.log" 2>&1) &
app=$!
sleep 4
if kill -0 "$app" 2>/dev/null; then
    kill -TERM "$app"
    status=0
    wait "$app" || status=$?
    [ "$status" -eq 0 ] || fail "qvtplayer ended with $status on SIGTERM"
else
    status=0
    wait "$app" || status=$?
    fail "qvtplayer ended by itself within 4 s (status $status)"
fi
app=
if grep -qiE 'error|could not|cannot|failed' "$work/qvtplayer.log"; then
    fail "qvtplayer complained"
fi
[ -s "$rootfs/usr/share/man/man1/qvtplayer.1.gz" ] || fail "no man page for qvtplayer"
# The sample archive the man pages name, sound as the demo it is.
out=$(in_root qvt check /usr/share/qvtplayer/demo.qvt 2>&1) || fail "the sample archive: $out"
sed 's/^/  qvtplayer: /' "$work/qvtplayer.log"
# Played, stepped and quit from outside as the desktop's media controls do, sound to a file.
out=$(in_root XDG_RUNTIME_DIR=/smoke/run /smoke/mpris_session.sh /usr/bin/qvtplayer /smoke/demo.qvt 2>&1) ||
    fail "the player on a session bus: $out"

phase "validation where installed"
desktop=/usr/share/applications/qvtplayer.desktop
if ! out=$(in_root desktop-file-validate "$desktop" 2>&1) || [ -n "$out" ]; then
    fail "desktop-file-validate $desktop: $out"
fi
metainfo=/usr/share/metainfo/io.github.qvtplayer.QVTPlayer.metainfo.xml
out=$(in_root appstreamcli validate --no-net "$metainfo" 2>&1) ||
    fail "appstreamcli validate $metainfo: $out"
# The MIME type reached the system's database and the desktop's handler cache.
grep -qx '[0-9]*:application/x-qvt-archive:\*\.qvt' "$rootfs/usr/share/mime/globs2" ||
    fail "the MIME database does not map *.qvt"
[ -f "$rootfs/usr/share/mime/application/x-qvt-archive.xml" ] ||
    fail "the MIME database has no application/x-qvt-archive"
grep -q '^application/x-qvt-archive=qvtplayer.desktop' \
    "$rootfs/usr/share/applications/mimeinfo.cache" || fail "no handler for application/x-qvt-archive"
[ -f "$rootfs/usr/share/icons/hicolor/48x48/apps/qvtplayer.png" ] || fail "no icon"

phase "apt-get purge --autoremove qvt qvtplayer"
owned=$(in_root dpkg-query -L qvt qvtplayer | while read -r f; do [ -d "$rootfs$f" ] || echo "$f"; done)
apt_root purge --autoremove qvt qvtplayer
# The format is dpkg-query's.
# shellcheck disable=SC2016
left=$(in_root dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' qvt qvtplayer 2>/dev/null |
    grep -v '^un' || true)
[ -z "$left" ] || fail "still known to dpkg: $left"
for f in $owned; do [ ! -e "$rootfs$f" ] || fail "left behind: $f"; done
stray=$(find "$rootfs" -xdev -path "$rootfs/smoke" -prune -o -path "$rootfs/var/cache/apt" -prune \
    -o -iname '*qvt*' -print)
[ -z "$stray" ] || fail "left behind: ${stray//$rootfs/}"
stray=$(grep -rls 'x-qvt-archive\|qvtplayer' "$rootfs/usr/share/mime" "$rootfs/usr/share/applications" \
    "$rootfs/etc" || true)
[ -z "$stray" ] || fail "still mentioned in: ${stray//$rootfs/}"

# Back to the system as it was before the install, with whatever the packages made on the way.
snapshot >"$work/after"
if ! diff -u "$work/before" "$work/after" >"$work/diff"; then
    fail "the system differs from before the install:"
    head -n 40 "$work/diff"
fi

# Downloads kept for the next run, as apt keeps them on this machine.
cp -ln "$rootfs/var/cache/apt/archives/"*.deb "$cache/" 2>/dev/null || true
if [ "$failures" -ne 0 ]; then
    echo "deb_smoke: $failures checks failed; took $((SECONDS - start)) s"
    exit 1
fi
echo "deb_smoke: every check passed; took $((SECONDS - start)) s"
