#!/usr/bin/env bash
# Measures every dispatch key (benchmarks in build/native) and writes the table of
# docs/performance.md between its markers.
#   scripts/perf-table.sh [MIN_TIME_SECONDS [BUILD_DIR]]
# (default 0.3 s per benchmark run, 5 runs of each in random interleaving so that a drift of
# the machine's speed touches a query and its replay alike, median kept; build dir
# build/native)
set -euo pipefail
cd "$(dirname "$0")/.."
min_time=${1:-0.3}
build=${2:-build/native}
cmake --preset native -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target quentar_bench
table=$(mktemp)
trap 'rm -f "$table"' EXIT
"$build/quentar_bench" --benchmark_min_time="$min_time" --benchmark_repetitions=5 \
    --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
    --perf-table="$table" >/dev/null
{
    sed '/<!-- perf-table:begin -->/q' docs/performance.md
    echo "Measured $(date -u +%Y-%m-%d) on $(nproc) × $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), by \`scripts/perf-table.sh $min_time\`."
    echo
    cat "$table"
    sed -n '/<!-- perf-table:end -->/,$p' docs/performance.md
} > docs/performance.md.new
mv docs/performance.md.new docs/performance.md
echo "docs/performance.md updated"
