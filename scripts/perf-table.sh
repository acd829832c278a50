#!/usr/bin/env bash
# Measures every dispatch key and writes the tables of docs/performance.md between its markers:
# what each query costs against the physical cost of its conversation (the module's own
# instructions counted by callgrind, the POSIX platform's lock and event calls timed on this
# machine), then the wall-clock benchmark against the simulator (build dir build/native).
#   scripts/perf-table.sh [MIN_TIME_SECONDS [BUILD_DIR]]
# (default 0.3 s per benchmark run, 5 runs of each in random interleaving so that a drift of
# the machine's speed touches a query and its replay alike, median kept)
set -euo pipefail
cd "$(dirname "$0")/.."
min_time=${1:-0.3}
build=${2:-build/native}

# What the hardware costs, and how instructions become time (docs/performance.md says why).
port_us=1         # one legacy I/O port access
config_us=3       # one configuration read through the hardware-access library's driver
per_ns=3          # instructions per nanosecond
share_goal=0.01   # of the conversation's physical cost
# The kernel's own cost of the Linux library's two system calls, below the library: a 4-byte pread
# of a function's sysfs config file and a 1-byte pread of /dev/port, measured on a real kernel
# under QEMU's emulator (TCG) by tests/kernel/kernel_cost.c, which
#   python3 tests/kernel/run_machines.py build/native build/native/test-tmp storage
# prints: the least of nine runs here (4450–12752 ns and 1187–2762 ns as other work came and
# went on this machine), which errs against the library.
kernel_config_ns=4450
kernel_port_ns=1190

cmake --preset native -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target quentar_bench quentar_instructions \
    quentar_platform_bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/quentar_platform_bench" --benchmark_min_time="$min_time" --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true --figures="$work/platform.tsv" >/dev/null
scripts/perf-count.sh "$build/quentar_instructions" > "$work/all-counts.tsv"
# The module's rows; the Linux library's answer from a fake tree (bench/library_rows.h).
awk -F'\t' '$3 != "fake desktop"' "$work/all-counts.tsv" > "$work/counts.tsv"
"$build/quentar_bench" --benchmark_min_time="$min_time" --benchmark_repetitions=5 \
    --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
    --perf-table="$work/bench.md" >/dev/null

awk -F'\t' -v port_us="$port_us" -v config_us="$config_us" -v per_ns="$per_ns" \
    -v goal="$share_goal" '
    FNR == NR { platform[$1] = $2; next }
    FNR == 1 {
        print "| Dispatch key | Query | Board | Port accesses | Configuration reads | Physical µs" \
              " | Module instructions | Module ns | Platform ns | Share | 1% from |"
        print "|---|---|---|---|---|---|---|---|---|---|---|"
    }
    {
        key = $1; sub(/ \(.*/, "", key)
        physical = $5 * port_us + $6 * config_us
        module = $8 / per_ns
        calls = platform["query_lock"] + ($5 ? platform["port_lock"] : 0)
        share = (module + calls) / (physical * 1000)
        spare = goal * physical * 1000 - calls
        from = spare > 0 ? sprintf("%.1f/ns", $8 / spare) : "never"
        printf "| %s | `%s` | %s | %d | %d | %d | %d | %.0f | %.0f%s | %.2f%% | %s |\n",
               key, $2, $3, $5, $6, physical, $8, module, calls, $5 ? " (port lock)" : "",
               100 * share, from
    }' "$work/platform.tsv" "$work/counts.tsv" > "$work/cost.md"

# The Linux library's rows: its own instructions per call, beside the kernel's own cost of what
# the call asks of it.
awk -F'\t' -v per_ns="$per_ns" -v config_ns="$kernel_config_ns" -v port_ns="$kernel_port_ns" '
    BEGIN {
        print "| Row | Calls | Library instructions | Library ns | Kernel ns | Share |"
        print "|---|---|---|---|---|---|"
    }
    $3 == "fake desktop" {
        ns = $8 / per_ns
        kernel = 0; what = ""
        if ($1 ~ /absent/) what = "none: nothing is asked of the kernel"
        else if ($1 ~ /begin/) what = "the reading'"'"'s system calls, not timed"
        else if ($1 ~ /mechanism/) { kernel = config_ns / 2; what = " (half a sysfs read)" }
        else if ($1 ~ /configuration/) { kernel = config_ns; what = " (a sysfs read)" }
        else { kernel = port_ns; what = " (a /dev/port access)" }
        if ($1 ~ /traced/) what = what " and the trace'"'"'s write, not timed"
        printf "| %s | `%s` | %d | %.0f | %s | %s |\n", substr($1, 8), $2, $8, ns,
               kernel ? sprintf("%.0f%s", kernel, what) : what,
               kernel ? sprintf("%.1f%%", 100 * ns / kernel) : "—"
    }' "$work/all-counts.tsv" > "$work/library.md"

{
    sed '/<!-- perf-table:begin -->/q' docs/performance.md
    echo "Measured $(date -u +%Y-%m-%d) on $(getconf _NPROCESSORS_ONLN) × $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), by \`scripts/perf-table.sh $min_time\`:"
    echo "$port_us µs a port access, $config_us µs a configuration read, $per_ns instructions a nanosecond;"
    printf 'platform calls on this machine: query lock %.0f ns, port lock %.0f ns.\n' \
        "$(awk -F'\t' '$1 == "query_lock" { print $2 }' "$work/platform.tsv")" \
        "$(awk -F'\t' '$1 == "port_lock" { print $2 }' "$work/platform.tsv")"
    echo
    cat "$work/cost.md"
    echo
    echo "The Linux library's own cost (\`libvivuzore.so\` over a fake desktop, \`bench/library_rows.h\`;"
    echo "instruction counts, the same on every run) per call, against the kernel's own cost of what"
    echo "the call asks of it: $kernel_config_ns ns a sysfs configuration read and $kernel_port_ns ns a \`/dev/port\`"
    echo "access, measured on a real kernel (above):"
    echo
    cat "$work/library.md"
    echo
    echo "Against the simulator, wall clock (information):"
    echo
    cat "$work/bench.md"
    sed -n '/<!-- perf-table:end -->/,$p' docs/performance.md
} > docs/performance.md.new
mv docs/performance.md.new docs/performance.md
echo "docs/performance.md updated"
