#!/usr/bin/env bash
# Builds every tree and runs every test, stage by stage: the layout check, native unit and
# robustness tests with the benchmarks in a short mode, the Debian packages (lintian, then
# installed and removed again), the same tests under AddressSanitizer and UBSan, about a
# minute of fuzzing, the PE32 integration tests under Wine, and the installed package on a
# real kernel under QEMU (tests/kernel/). Ends with one line that gives each stage's result
# and time.
#
# A failed stage does not stop the run: each stage builds what it needs itself, so the ones
# after it still tell whether they pass, and one run shows every failure. The status is that
# of the run as a whole: 0 when every stage passed, 1 when any failed (an interrupted run
# stops at once).
set -uo pipefail
cd "$(dirname "$0")/.."
export QUENTAR_FUZZ=1  # clang and its fuzzer runtime as well
scripts/install-deps.sh || exit 1
jobs=$(nproc)
# Every test has a timeout of its own; one added without gets this, so nothing hangs the run.
timeout=120
trap 'exit 130' INT
trap 'exit 143' TERM

layout() { scripts/check-layout.sh; }

native() {
    cmake --preset native >/dev/null
    cmake --build --preset native -j"$jobs"
    ctest --preset native -j"$jobs" --timeout "$timeout" --label-exclude kernel
}

# The Debian packages of the native build, through lintian, installed and removed again.
packages() {
    cmake --preset native >/dev/null
    cmake --build --preset native -j"$jobs"
    tests/install/packages_test.sh "$PWD/build/native" "$PWD" "$PWD/build/native/test-tmp" --install
}

asan() {
    cmake --preset asan >/dev/null
    cmake --build --preset asan -j"$jobs"
    ctest --preset asan -j"$jobs" --timeout "$timeout"
}

fuzz() { scripts/fuzz.sh 60; }

win32() {
    cmake --preset win32 >/dev/null
    cmake --build --preset win32 -j"$jobs"
    # Wine on a loaded machine now and then fails to start a process. The Wine tests run such a
    # program again themselves (tests/wine/helpers/run_started.sh, tests/wine/load_failures.sh),
    # and only such a program: any other failure fails the stage at once.
    ctest --preset win32 -j"$jobs" --timeout "$timeout"
}

# The installed package booted with Debian's kernel in QEMU machines, which run in parallel
# (tests/kernel/run_machines.py); skipped only where QEMU cannot start.
kernel() {
    cmake --preset native >/dev/null
    cmake --build --preset native -j"$jobs"
    ctest --preset native --label-regex kernel --timeout 300
}

# Milliseconds since the epoch, and the time since one of them in words ("2.4 s", "95 s").
now() { local t=${EPOCHREALTIME/[.,]/}; echo $((t / 1000)); }
since() {
    local ms=$(($(now) - $1))
    if [ "$ms" -lt 10000 ]; then
        echo "$((ms / 1000)).$((ms % 1000 / 100)) s"
    else
        echo "$(((ms + 500) / 1000)) s"
    fi
}

# stage NAME: runs the function NAME in a subshell that stops at its first failing command,
# and notes its result and time for the summary.
summary=()
failures=0
stage() {
    local start status
    start=$(now)
    echo "==> $1"
    (set -e; "$1")
    status=$?
    if [ "$status" -eq 0 ]; then
        summary+=("$1 passed ($(since "$start"))")
    else
        summary+=("$1 FAILED ($(since "$start"))")
        failures=$((failures + 1))
        echo "test.sh: stage $1 failed (exit status $status); the stages after it run all the same"
    fi
}

begun=$(now)
stages=(layout native packages asan fuzz win32 kernel)
for name in "${stages[@]}"; do stage "$name"; done

printf -v line '%s, ' "${summary[@]}"
if [ "$failures" -eq 0 ]; then
    echo "test.sh: ${line%, }; all ${#stages[@]} stages passed in $(since "$begun")"
else
    echo "test.sh: ${line%, }; $failures of ${#stages[@]} stages failed in $(since "$begun")"
    exit 1
fi
