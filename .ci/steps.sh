# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# The CI steps that a deliberate fault can name, by id, with the commands .ci/run runs for them:
# .ci/check-faults runs a faulty copy of the tree through the very command CI would. Sourced
# by bash from the top of a tree, which each command runs in.

# The one line of the README that starts with ./scripts/ and contains $1: what a reader types.
readme_command() {
    local lines
    lines=$(grep -F -- "$1" README.md | grep '^\./scripts/')
    if [[ -z $lines || $(echo "$lines" | wc -l) != 1 ]]; then
        echo "expected one README command with '$1', found: $lines" >&2
        return 1
    fi
    echo "$lines"
}

# The pictures scripts/capture and scripts/plot make, when they differ from docs/ as committed,
# are put back: they are made again from the tree at any time, and a deliberate fault's must not
# stay in docs/.
put_back_pictures() {
    local pictures=(docs/screenshot.png docs/bounce.webp docs/trajectory.png docs/path.png) changed
    changed=$(git diff --name-only -- "${pictures[@]}" | paste -sd ' ')
    [[ -n $changed ]] || return 0
    echo "pictures made again that differ from docs/ as committed (put back): $changed"
    git checkout -q -- "${pictures[@]}"
}

# run_step ID [ARGUMENT...]: the step's command, with ARGUMENTs added to its last command (ctest,
# .ci/test-release, scripts/check-determinism or the pictures' git diff) to narrow it to what
# should catch a fault.
run_step() {
    local id=$1 command
    shift
    case $id in
    suite) command=$(readme_command '-LE soak') || return ;;
    browser) command=$(readme_command 'preset browser') || return ;;
    wine) command=$(readme_command 'preset wine') || return ;;
    release)
        # Only the downloads that the test's parts, when named, are about are made again.
        local parts='' argument
        for argument; do
            case $argument in
            linux | deb | reproducible) parts="$parts linux" ;;
            windows | web) parts="$parts $argument" ;;
            esac
        done
        command="./scripts/release$parts && ./.ci/test-release"
        ;;
    # It brings the Windows and browser builds up to date itself.
    determinism) command='./scripts/check-determinism' ;;
    style) command='./scripts/check-style' ;;
    # Made as on a CPU without SSE, which llvmpipe is told from outside: the pictures must come
    # out the same on any CPU, and on one without AVX llvmpipe's own choice gives the SSE2 bytes
    # anyway, so only a CPU unlike the pinned one shows that capture pins it.
    pictures) command='GALLIUM_OVERRIDE_CPU_CAPS=nosse ./scripts/capture && ./scripts/plot && git diff --exit-code --stat -- docs' ;;
    # .ci/check-faults and this file, on faults in small files (tests/faults/fixtures/).
    faults) command='./tests/faults/self-test' ;;
    # The self-test's own step: it takes a second, and says what reached it.
    fixture) command='./tests/faults/fixtures/check' ;;
    *)
        echo "unknown step '$id' (known: suite, browser, wine, release, determinism, style," \
            "pictures, faults)" >&2
        return 2
        ;;
    esac
    local status=0
    # shellcheck disable=SC2016 # $@ is the inner shell's
    bash -c "$command"' "$@"' run_step "$@" || status=$?
    [[ $id != pictures ]] || put_back_pictures
    return "$status"
}

# background_result PID LOG: the result of a step started beside the others (its command run in
# the background as PID, its output in LOG): waits for it, shows LOG, and fails as it failed.
# Its PID must be a child of this shell, which alone can wait for it.
background_result() {
    local status=0
    wait "$1" || status=$?
    cat "$2"
    return "$status"
}
