#!/usr/bin/env bash
# Fails when a row of docs/performance.md costs more than 10% over its committed count of the
# module's own instructions per query, or of the Linux library's own per call (its rows are
# named "linux: ..."), in bench/instructions.tsv, or when the rows and the baseline no longer
# list the same rows. A deterministic figure, so a slowdown is caught
# however noisy the machine is. With --update, writes the baseline from this count instead.
#   scripts/check-instructions.sh PROGRAM [--update]
# PROGRAM is build/native/quentar_instructions (see scripts/perf-count.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
program=${1:?usage: scripts/check-instructions.sh PROGRAM [--update]}
baseline=$here/bench/instructions.tsv
counts=$("$here/scripts/perf-count.sh" "$program" | cut -f 1,8)

if [ "${2:-}" = --update ]; then
    {
        echo "# The module's own instructions per query, row by row, then the Linux library's own per"
        echo "# call (\"linux: ...\"): scripts/check-instructions.sh fails when a count grows by more"
        echo "# than 10%. Rewritten by"
        echo "#   scripts/check-instructions.sh build/native/quentar_instructions --update"
        echo "$counts"
    } > "$baseline"
    echo "$baseline updated"
    exit 0
fi

awk -F'\t' '
    FNR == NR { if ($0 !~ /^#/) base[$1] = $2; next }
    {
        seen[$1] = 1
        if (!($1 in base)) { printf "%-44s %7d  not in the baseline\n", $1, $2; bad = 1; next }
        limit = base[$1] * 1.10
        verdict = $2 > limit ? "MORE THAN 10% OVER" : "ok"
        if ($2 > limit) bad = 1
        printf "%-44s %7d  baseline %7d  %s\n", $1, $2, base[$1], verdict
    }
    END {
        for (row in base) if (!(row in seen)) { printf "%-44s in the baseline, not measured\n", row; bad = 1 }
        if (bad) print "instruction check failed; if the growth is meant, rerun with --update"
        exit bad
    }' "$baseline" <(echo "$counts")
