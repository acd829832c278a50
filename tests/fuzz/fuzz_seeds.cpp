// quentar_fuzz_seeds CORPUS_DIR DICTIONARY: writes the fuzzer's seeds (every key's query on its
// board, healthy and under each fault, and every monitor board) and a dictionary of every
// dispatch key and detector substring. A fuzz input is: board byte, fault byte, query.
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/support/cases.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: quentar_fuzz_seeds CORPUS_DIR DICTIONARY\n");
        return 2;
    }
    const std::string corpus = argv[1];
    std::filesystem::create_directories(corpus);
    const std::vector<std::string> boards = cases::BoardFiles();

    std::vector<cases::QueryCase> all = cases::EveryKey();
    all.insert(all.end(), std::begin(cases::kMonitorBoards), std::end(cases::kMonitorBoards));
    int written = 0;
    for (const cases::QueryCase& c : all) {
        const auto at = std::find(boards.begin(), boards.end(), c.board);
        const char board = char(at == boards.end() ? 0 : at - boards.begin());
        for (int fault = 0; fault <= int(cases::Fault::EveryPollRunsOut); ++fault) {
            std::ofstream seed(corpus + "/seed-" + std::to_string(written++), std::ios::binary);
            seed << board << char(fault) << c.query;
        }
    }

    std::ofstream dictionary(argv[2]);
    for (const char* key : quentar_dispatch_keys) dictionary << '"' << key << "\"\n";
    for (const char* word : cases::kVocabulary) dictionary << '"' << word << "\"\n";
    std::printf("%d seeds in %s, dictionary %s\n", written, corpus.c_str(), argv[2]);
    return 0;
}
