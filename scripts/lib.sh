# SPDX-License-Identifier: MIT
# shellcheck shell=sh
# Sourced by the build scripts: their messages, quiet steps, number of jobs and stamps. The
# sourcing script sets `script` to its own name first.

say() { echo "${script:?}: $*" >&2; }

# One setting for every build and test run these scripts start, CMake's and CTest's own (the
# presets name no number of jobs): CMAKE_BUILD_PARALLEL_LEVEL and CTEST_PARALLEL_LEVEL, else one
# job a core.
: "${CMAKE_BUILD_PARALLEL_LEVEL:=$(nproc 2>/dev/null || echo 4)}"
: "${CTEST_PARALLEL_LEVEL:=$CMAKE_BUILD_PARALLEL_LEVEL}"
export CMAKE_BUILD_PARALLEL_LEVEL CTEST_PARALLEL_LEVEL

# quietly LOG COMMAND...: runs COMMAND with its output kept in LOG, and shows the end of LOG and
# stops when it fails.
quietly() {
    quietLog=$1
    shift
    mkdir -p "$(dirname "$quietLog")"
    if ! "$@" >"$quietLog" 2>&1; then
        say "failed: $*; the end of $quietLog:"
        tail -n 30 "$quietLog" >&2
        exit 1
    fi
}

# A step is done again only when what it was done from has changed: stamped FILE TEXT says
# whether FILE holds TEXT, and stamp FILE TEXT writes it once the step has succeeded.
stamped() { [ -f "$1" ] && [ "$(cat "$1")" = "$2" ]; }
stamp() { echo "$2" >"$1"; }

# Where scripts/in-debian keeps the Debian roots of the tree at $1: outside the tree, so that a
# user's tree holds nothing of root's that the user cannot remove, and keyed by the tree's path,
# so that two trees (a CI clone, a developer's checkout) never use one root at once.
# IN_DEBIAN_ROOTS names another place for every tree's: the scripts' tests keep theirs apart, as
# a call removes the roots of trees that are gone from among those beside its own.
debian_roots() {
    echo "${IN_DEBIAN_ROOTS:-/var/cache/bouncing-ball/roots}/$(basename "$1")-$(printf %s "$1" | sha256sum | cut -c 1-12)"
}

# give_back TOP: run as root in a tree another user owns (through sudo), makes whatever this
# run left there root's the tree owner's, so that a normal run can change or remove it.
give_back() {
    owner=$(stat -c %u:%g "$1")
    [ "$(id -u)" = 0 ] && [ "${owner%%:*}" != 0 ] || return 0
    find "$1" -xdev -user 0 -exec chown -h "$owner" {} + ||
        say "could not give everything in $1 back to its owner ($owner)"
}
