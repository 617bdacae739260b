#!/usr/bin/env bash
# tools/packages.sh against a package database and a package manager of its own: dpkg-query, apt-get
# and id stand-ins on the PATH, and a lock file held by another process as another package run
# holds the package manager's.
#   install_missing.sh TOOLS_DIR
set -u
tools=$1
scratch=$(mktemp -d)
holder=
trap '[ -z "$holder" ] || kill "$holder" 2>/dev/null; rm -rf "$scratch"' EXIT
mkdir "$scratch/bin"
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# dpkg-query answers from $scratch/status ("package<TAB>status" lines), as dpkg does: nothing and
# exit 1 for a package it has never heard of.
cat >"$scratch/bin/dpkg-query" <<'EOF'
#!/usr/bin/env bash
status=$(awk -F'\t' -v p="${!#}" '$1 == p { print $2 }' "$QVT_FAKE/status")
[ -n "$status" ] || { echo "dpkg-query: no packages found matching ${!#}" >&2; exit 1; }
echo "$status"
EOF
# apt-get writes what it was asked, and whether the lock's holder was still there at the time.
cat >"$scratch/bin/apt-get" <<'EOF'
#!/usr/bin/env bash
state=free
[ -n "${QVT_FAKE_HOLDER:-}" ] && kill -0 "$QVT_FAKE_HOLDER" 2>/dev/null && state=held
echo "$state $*" >>"$QVT_FAKE/apt-get.log"
EOF
printf '#!/bin/sh\necho 0\n' >"$scratch/bin/id"
chmod +x "$scratch/bin/"*
export QVT_FAKE=$scratch PATH="$scratch/bin:$PATH"
touch "$scratch/lock" "$scratch/other-lock"
export QVT_PACKAGE_LOCKS="$scratch/other-lock:$scratch/lock"

printf '%s\t%s\n' \
    ok 'install ok installed' \
    pending 'install ok triggers-pending' \
    awaited 'install ok triggers-awaited' \
    held 'hold ok installed' \
    removed 'deinstall ok config-files' \
    half 'install ok half-configured' \
    unpacked 'install ok unpacked' >"$scratch/status"

run() {  # run PACKAGE...: install_missing in a shell of its own; its standard error in $scratch/err
    rm -f "$scratch/apt-get.log"
    bash -c '. "$1/packages.sh"; shift; install_missing "$@"' sh "$tools" "$@" 2>"$scratch/err"
}

# Installed, with or without triggers waiting: nothing to do, nothing said.
run ok pending awaited held || fail "install_missing failed with everything installed"
[ ! -e "$scratch/apt-get.log" ] || fail "apt-get ran with everything installed: $(cat "$scratch/apt-get.log")"
[ ! -s "$scratch/err" ] || fail "words with everything installed: $(cat "$scratch/err")"

# Removed, half installed, unpacked only or unknown: installed, and only those.
run ok pending removed half unpacked unknown || fail "install_missing failed: $(cat "$scratch/err")"
install=$(grep ' install ' "$scratch/apt-get.log")
[[ $install == *"install -y -qq --no-install-recommends removed half unpacked unknown" ]] ||
    fail "installed other than the missing ones: $install"
[[ $install == *"DPkg::Lock::Timeout="* ]] || fail "apt-get install does not wait for the lock: $install"
grep -q ' update' "$scratch/apt-get.log" || fail "no apt-get update before installing"

# Another run holds the lock for two seconds (flock itself, not the command it starts): install_missing says so, waits, then installs.
flock -o "$scratch/lock" sleep 2 >/dev/null 2>&1 &
holder=$!
for _ in $(seq 50); do grep -q " $holder " /proc/locks && break; sleep 0.1; done
export QVT_FAKE_HOLDER=$holder
start=$SECONDS
run missing || fail "install_missing failed while waiting: $(cat "$scratch/err")"
waited=$((SECONDS - start))
grep -q "Waiting for another run of the package manager to finish (process $holder (flock) holds its lock)" \
    "$scratch/err" || fail "no word of the wait: $(cat "$scratch/err")"
[ "$(grep -c Waiting "$scratch/err")" -eq 1 ] || fail "the wait said more than once: $(cat "$scratch/err")"
grep -q '^held' "$scratch/apt-get.log" && fail "apt-get ran while the lock was held: $(cat "$scratch/apt-get.log")"
[ "$waited" -ge 1 ] || fail "did not wait for the lock (${waited} s)"

# A lock that is never let go: a clear line, a failure, and no apt-get.
flock -o "$scratch/lock" sleep 5 >/dev/null 2>&1 &
holder=$!
for _ in $(seq 50); do grep -q " $holder " /proc/locks && break; sleep 0.1; done
QVT_PACKAGE_WAIT=1 run missing && fail "install_missing succeeded with the lock never let go"
grep -q "still busy after 1 s" "$scratch/err" || fail "no word of giving up: $(cat "$scratch/err")"
[ ! -e "$scratch/apt-get.log" ] || fail "apt-get ran with the lock held: $(cat "$scratch/apt-get.log")"

[ $failures -eq 0 ] && echo "install_missing: all cases pass"
exit $((failures > 0))
