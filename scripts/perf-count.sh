#!/usr/bin/env bash
# Counts the module's own instructions per query, for every row of docs/performance.md, with
# callgrind. PROGRAM is build/native/quentar_instructions (bench/instruction_count.cpp): it asks
# each row's query with the five entry points answering from the row's recorded conversation.
# Callgrind collects inside VORTIoControl only, and not inside the entry points or the
# platform's calls, so the count is the module's code alone: the same on every run and every
# machine with the same compiler. The platform's calls are measured on their own
# (quentar_platform_bench). Then the Linux hardware library's rows (bench/library_rows.h):
# callgrind collects inside the library's public calls, which answer from a fake desktop, so
# the count is the library's own code alone, without the kernel below it.
#   scripts/perf-count.sh PROGRAM
# Prints one tab-separated line per row: label, query, board, answer, port accesses,
# configuration reads, SMBus lock taken (0 or 1), instructions per query (a library row: per
# call).
set -euo pipefail
program=${1:?usage: scripts/perf-count.sh PROGRAM}
command -v valgrind >/dev/null || { echo "valgrind is missing (scripts/install-deps.sh)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

valgrind --tool=callgrind --collect-atstart=no --toggle-collect=VORTIoControl \
    '--toggle-collect=rows::TapeBackend::*' '--toggle-collect=platform::*' \
    '--toggle-collect=linuxhw::Hardware::InPort*' '--toggle-collect=linuxhw::Hardware::OutPort*' \
    '--toggle-collect=linuxhw::Hardware::PciCfgRead*' \
    '--toggle-collect=linuxhw::Hardware::BeginQuery*' \
    --callgrind-out-file="$work/dump" "$program" "$work/rows.tsv" 2>"$work/log" ||
    { cat "$work/log" >&2; exit 1; }

# One dump per row, in row order, each named after its row.
rows=$(wc -l < "$work/rows.tsv")
for ((part = 1; part <= rows; ++part)); do
    sed -n -e 's/^desc: Trigger: Client Request: //p' -e 's/^summary: //p' -e 's/^totals: //p' \
        "$work/dump.$part" | head -n 2 | paste -s -d '\t'
done > "$work/counts.tsv"
paste "$work/rows.tsv" "$work/counts.tsv" | awk -F'\t' -v OFS='\t' '
    $1 != $9 { print "row " NR " is " $1 " but its dump is " $9 > "/dev/stderr"; bad = 1; exit }
    { print $1, $2, $3, $4, $5, $6, $7, int($10 / $8 + 0.5) }
    END { exit bad }'
