// quentar_instructions ROWS_FILE: runs every row's query on its recorded conversation, made to
// be run under callgrind (scripts/perf-count.sh runs it so), which then counts the module's
// own instructions: collection is on inside VORTIoControl and off inside the five entry points
// and the platform's calls, and the counters are dumped once per row, named after it. Then the
// Linux hardware library's rows (bench/library_rows.h), whose calls callgrind collects inside.
// ROWS_FILE gets one tab-separated line per row: label, query, board, answer, port accesses,
// configuration reads, SMBus lock taken (0 or 1), queries (or library calls) counted.
#include <valgrind/callgrind.h>

#include <cstdio>
#include <fstream>

#include "bench/library_rows.h"
#include "bench/rows.h"
#include "tests/support/quiet_platform.h"

namespace {

// The first query of a row binds the platform's symbols and warms the caches; the counted
// ones then all cost the same, so their mean is every later query's count.
constexpr int kWarmUp = 2;
constexpr int kCounted = 4;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: quentar_instructions ROWS_FILE\n");
        return 2;
    }
    std::ofstream out(argv[1]);
    for (const auto& row : rows::AllRows()) {
        int portAccesses = 0, configReads = 0;
        for (const sim::Access& a : row->tape)
            ++(a.op == sim::Op::PciCfgRead ? configReads : portAccesses);
        rows::OnTape tape(*row);
        quiet::Reset();
        tape.Ask();
        const bool locked = quiet::Read().eventsCreated > 0;
        for (int i = 1; i < kWarmUp; ++i) tape.Ask();
        CALLGRIND_ZERO_STATS;
        for (int i = 0; i < kCounted; ++i) tape.Ask();
        CALLGRIND_DUMP_STATS_AT(row->label.c_str());
        out << row->label << '\t' << row->query << '\t' << row->board << '\t' << row->answer
            << '\t' << portAccesses << '\t' << configReads << '\t' << locked << '\t'
            << kCounted << '\n';
    }
    library_rows::Desktop desktop;
    for (const library_rows::Row& row : library_rows::kRows) {
        linuxhw::Hardware& hw = desktop.For(row);
        for (int i = 0; i < kWarmUp; ++i) row.ask(hw);
        CALLGRIND_ZERO_STATS;
        for (int i = 0; i < kCounted; ++i) row.ask(hw);
        CALLGRIND_DUMP_STATS_AT(row.label);
        out << row.label << '\t' << row.what << '\t' << library_rows::kBoard << "\t-\t"
            << row.portAccesses << '\t' << row.configReads << "\t0\t" << kCounted * row.calls
            << '\n';
    }
    return out ? 0 : 1;
}
