#!/usr/bin/env bash
# Builds every tree and runs every test: the layout check, native unit and robustness tests
# with the benchmarks in a short mode, the Debian packages (lintian, then installed and
# removed), the same tests under AddressSanitizer and UBSan, about a minute of fuzzing, then
# the PE32 integration tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
export QUENTAR_FUZZ=1  # clang and its fuzzer runtime as well
scripts/install-deps.sh
jobs=$(nproc)
# Every test has a timeout of its own; one added without gets this, so nothing hangs the run.
timeout=120

scripts/check-layout.sh

cmake --preset native >/dev/null
cmake --build --preset native -j"$jobs"
ctest --preset native -j"$jobs" --timeout "$timeout"
# The Debian packages of that build, through lintian, installed and removed again.
tests/install/packages_test.sh "$PWD/build/native" "$PWD" "$PWD/build/native/test-tmp" --install

cmake --preset asan >/dev/null
cmake --build --preset asan -j"$jobs"
ctest --preset asan -j"$jobs" --timeout "$timeout"

scripts/fuzz.sh 60

cmake --preset win32 >/dev/null
cmake --build --preset win32 -j"$jobs"
# Wine on a loaded machine now and then fails to start a process. The Wine tests run such a
# program again themselves (tests/wine/helpers/run_started.sh, tests/wine/load_failures.sh),
# and only such a program: any other failure fails the stage at once.
ctest --preset win32 -j"$jobs" --timeout "$timeout"
