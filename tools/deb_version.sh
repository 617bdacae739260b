#!/usr/bin/env bash
# The Debian packages carry the project's version, project(... VERSION ...) in CMakeLists.txt.
#   tools/deb_version.sh                  exits 1 when debian/changelog's newest entry differs
#   tools/deb_version.sh --update TEXT    adds a changelog entry for the project's version
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
changelog=$root/debian/changelog
project=$(sed -n 's/^project([A-Za-z0-9_]* VERSION \([0-9][0-9.]*\)[ )].*/\1/p' "$root/CMakeLists.txt")
if [ -z "$project" ]; then
    echo "deb_version: found no project(NAME VERSION X.Y...) line in CMakeLists.txt" >&2
    exit 1
fi
# The test suite passes the version CMake itself read, should the line above have misread it.
if [ -n "${QVT_CMAKE_VERSION:-}" ] && [ "$QVT_CMAKE_VERSION" != "$project" ]; then
    echo "deb_version: read $project from CMakeLists.txt, but CMake says $QVT_CMAKE_VERSION" >&2
    exit 1
fi
read -r package packaged _ < <(sed -n '1s/^\([a-z0-9.+-]*\) (\([^)]*\)).*/\1 \2/p' "$changelog")
if [ "${1:-}" = --update ]; then
    text=${2:?"usage: tools/deb_version.sh --update 'what changed'"}
    if [ "$packaged" = "$project" ]; then
        echo "debian/changelog is already at $project"
        exit 0
    fi
    maintainer=$(sed -n '/^ -- /{s/^ -- \(.*>\)  .*/\1/p;q}' "$changelog")
    {
        printf '%s (%s) unstable; urgency=medium\n\n  * %s\n\n -- %s  %s\n\n' \
            "$package" "$project" "$text" "$maintainer" "$(date -R)"
        cat "$changelog"
    } >"$changelog.new"
    mv "$changelog.new" "$changelog"
    echo "debian/changelog: added $project"
    exit 0
fi
if [ "${packaged:-}" != "$project" ]; then
    echo "debian/changelog is at ${packaged:-(unreadable)} but CMakeLists.txt at $project;" \
        "add an entry with: tools/deb_version.sh --update 'what changed'" >&2
    exit 1
fi
echo "debian/changelog and CMakeLists.txt agree: $project"
