# shellcheck shell=bash
# Sourced by the project's scripts: installs whichever of the named Debian packages are missing,
# with sudo unless run as root. Quiet when everything is in place. Another run of the package
# manager (an automatic upgrade, a software centre, another developer's set-up) is waited for,
# with a line saying so, rather than failed on.
#   . tools/packages.sh; install_missing PACKAGE...
# QVT_PACKAGE_LOCKS (colon-separated) replaces the package manager's lock files that are waited
# for; QVT_PACKAGE_WAIT is how many seconds to wait at most (default 1800).

# Installed, also while its triggers wait to run in someone else's package run: dpkg then says
# "triggers-pending" or "triggers-awaited" instead of "installed", and the files are all there.
package_installed() {
    dpkg-query -W -f='${Status}\n' "$1" 2>/dev/null |
        grep -Eq '^(install|hold) ok (installed|triggers-pending|triggers-awaited)$'
}

# The process that holds one of the package manager's locks, as "PID (NAME)"; nothing when none
# does. Read from /proc/locks, which names a lock's file by its device and inode and is readable
# by every user (the lock files themselves are not).
package_lock_holder() {
    local locks=${QVT_PACKAGE_LOCKS:-/var/lib/dpkg/lock-frontend:/var/lib/dpkg/lock:/var/lib/apt/lists/lock}
    local file ids pid
    local IFS=:
    for file in $locks; do
        [ -e "$file" ] || continue
        # %D is the device in hex as major*256+minor; /proc/locks writes major:minor:inode.
        ids=$(stat -L -c '%D %i' "$file" 2>/dev/null) || continue
        local dev=${ids% *} inode=${ids#* }
        local major=$((16#$dev >> 8)) minor=$((16#$dev & 255))
        pid=$(awk -v id="$(printf '%02x:%02x:%s' "$major" "$minor" "$inode")" \
            '$0 ~ "->" { next } { for (i = 1; i <= NF; i++) if ($i == id) { print $(i - 1); exit } }' \
            /proc/locks 2>/dev/null)
        if [ -n "$pid" ]; then
            echo "$pid ($(cat "/proc/$pid/comm" 2>/dev/null || echo '?'))"
            return 0
        fi
    done
    return 1
}

# Waits while another run of the package manager holds its lock, saying once what it waits for.
wait_for_package_manager() {
    local limit=${QVT_PACKAGE_WAIT:-1800} waited=0 holder
    while holder=$(package_lock_holder); do
        if [ "$waited" -eq 0 ]; then
            echo "Waiting for another run of the package manager to finish (process $holder holds its lock)..." >&2
        fi
        if [ "$waited" -ge "$limit" ]; then
            echo "The package manager is still busy after ${limit} s (process $holder); try again once it has finished." >&2
            return 1
        fi
        sleep 1
        waited=$((waited + 1))
    done
    [ "$waited" -eq 0 ] || echo "The package manager is free again; installing." >&2
    return 0
}

install_missing() {
    local missing=() p
    for p in "$@"; do
        package_installed "$p" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    echo "Installing: ${missing[*]}" >&2
    wait_for_package_manager || return 1
    # Should another run take the lock between the wait and apt-get, apt-get waits for it too.
    local wait=(-o "DPkg::Lock::Timeout=${QVT_PACKAGE_WAIT:-1800}")
    "${sudo_cmd[@]}" apt-get "${wait[@]}" update -qq
    wait_for_package_manager || return 1
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get "${wait[@]}" install -y -qq \
        --no-install-recommends "${missing[@]}" >/dev/null
}
