#!/usr/bin/env bash
# Builds both trees and runs every test: native unit and robustness tests with the benchmarks
# in a short mode, the same tests under AddressSanitizer and UBSan, about a minute of fuzzing,
# then the PE32 integration tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
export QUENTAR_FUZZ=1  # clang and its fuzzer runtime as well
scripts/install-deps.sh
jobs=$(nproc)

cmake --preset native >/dev/null
cmake --build --preset native -j"$jobs"
ctest --preset native -j"$jobs"

cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENTAR_SANITIZE=ON \
    -DQUENTAR_BENCH=OFF >/dev/null
cmake --build build/asan -j"$jobs"
ctest --test-dir build/asan -j"$jobs" --output-on-failure

scripts/fuzz.sh 60

cmake --preset win32 >/dev/null
cmake --build --preset win32 -j"$jobs"
# Wine on a loaded machine now and then fails to start a process; a test gets one more run,
# and one that fails twice fails the stage.
ctest --preset win32 -j"$jobs" --repeat until-pass:2
