#!/usr/bin/env bash
# Runs a GoogleTest program under Wine for CTest and tells a run that Wine never got going
# from a run of the program. On a loaded machine Wine now and then fails to start a process:
# it ends, often with status 0, before the program has printed a line, having printed nothing
# or only its own start-up complaint ("wine: ...", "wine client error..."). Only such a run is
# made again, at most twice. A run that reached the program stands as it ended, and it passes
# only with GoogleTest's own summary, so a program that stops short cannot pass in silence.
#   run_started.sh PROGRAM.exe [ARGUMENTS...]
set -uo pipefail
program=$1

for attempt in 1 2 3; do
    out=$(wine "$@" 2>&1 </dev/null)
    status=$?
    if grep -q '^\[==========\] Running' <<< "$out"; then
        printf '%s\n' "$out"
        if [ "$status" -eq 0 ] && ! grep -q '^\[  PASSED  \]' <<< "$out"; then
            echo "FAIL: $program ended with status 0 but without GoogleTest's summary"
            exit 1
        fi
        exit "$status"
    fi
    # Anything else before GoogleTest's first line is the program's own (a crash in its
    # start-up is reported by Wine as "wine: Unhandled ..."): that is a failure, not Wine's.
    if [ -n "$out" ] && { grep -qv -e '^wine: ' -e '^wine client error' <<< "$out" ||
                          grep -q '^wine: Unhandled' <<< "$out"; }; then
        printf '%s\n' "$out"
        echo "FAIL: $program stopped before GoogleTest started (status $status)"
        exit 1
    fi
    echo "note: Wine did not start $program (attempt $attempt, status $status): ${out:-no output}"
    sleep 1
done
echo "FAIL: Wine did not start $program in three attempts"
exit 1
