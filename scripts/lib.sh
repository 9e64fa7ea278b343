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
