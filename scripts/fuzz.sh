#!/usr/bin/env bash
# Builds the libFuzzer target on VORTIoControl with clang, AddressSanitizer and UBSan in
# BUILD_DIR (default build/fuzz), writes its seed corpus and dictionary, and fuzzes for SECONDS
# (default 60), keeping the grown corpus in BUILD_DIR/corpus for the next run.
#   scripts/fuzz.sh [SECONDS [BUILD_DIR]]
# Findings land in BUILD_DIR/artifacts/; the summary gives executions and coverage.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${2:-build/fuzz}
QUENTAR_FUZZ=1 scripts/install-deps.sh

cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target quentar_fuzz quentar_fuzz_seeds

rm -rf "$build/seeds"
mkdir -p "$build/corpus" "$build/artifacts"
"$build/quentar_fuzz_seeds" "$build/seeds" "$build/query.dict"
# A leak, a sanitizer report or a broken property stops the run with a non-zero status.
status=0
"$build/quentar_fuzz" -max_total_time="$seconds" -timeout=30 -max_len=4096 \
    -dict="$build/query.dict" -artifact_prefix="$build/artifacts/" -print_final_stats=1 \
    "$build/corpus" "$build/seeds" > "$build/fuzz.log" 2>&1 || status=$?
grep -E 'INITED|DONE|^Done|^stat::(number_of_executed_units|peak_rss)|ERROR|SUMMARY|violated' \
    "$build/fuzz.log" || true
[ "$status" -eq 0 ] || echo "fuzzing failed (status $status); see $build/fuzz.log and $build/artifacts/"
exit "$status"
