// The portable core of the quentar tool: its options, the questions it knows (the shared list
// in include/quentar.h) and what a survey asks.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "quentar.h"
#include "tools/backends.h"

namespace tool {

enum class Mode { Queries, Keys, Survey, List, Backends, Help, Version };

// Where queries come from, in the order the command line gives them: a query itself, or a
// file (or "-", standard input) that holds one a line.
struct QuerySource {
    bool file;
    std::string text;
};

struct Options {
    Mode mode = Mode::Queries;
    std::vector<QuerySource> sources;
    std::optional<std::string> board;      // --board FILE
    std::optional<std::string> mainboard;  // --mainboard NAME, with --survey
    std::optional<std::string> backend;    // --backend NAME
    std::optional<std::string> timeout;    // --timeout SECONDS, as given: a positive number
    bool trace = false;
    bool json = false;
    bool quiet = false;
    bool force = false;
};

// The options of a command line, or nullopt with the usage error in `error`.
std::optional<Options> ParseOptions(const std::vector<std::string>& arguments,
                                    std::string& error);

// The backend a run asks: the one --backend names; else, with --board, the simulated PC; else
// the default.
const host::BackendEntry& ChosenBackend(const Options& options);
// The backends, one a line: name and help, each line after `indent`.
std::string BackendLines(const char* indent);

// The queries a file holds, one a line; empty lines are skipped. Nullopt with `error` when
// a line holds a NUL byte, which no query can carry.
std::optional<std::vector<std::string>> QueriesInFile(const std::string& text,
                                                      std::string& error);

// The dispatch key a query reaches (the first one of the table that occurs in it), or null.
const char* KeyOf(const std::string& query);
// The question whose query this is, or null.
const quentar_question* QuestionFor(const std::string& query);
// The questions whose queries reach `key`.
std::vector<const quentar_question*> QuestionsReaching(const char* key);
// True when the key itself is a question: it can answer 1 without naming anything more.
bool KeyAnswersAlone(const char* key);

// What a survey asks, in the order of the shared list: every question but the hardware
// monitor's, and that one only for the mainboard the user named.
std::vector<const quentar_question*> SurveyQuestions(const std::optional<std::string>& mainboard);
// The mainboards whose hardware-monitor procedure a survey can run, as --mainboard names them.
std::vector<std::string> Mainboards();

// The title of a kind, as a survey heads its group, and its name in JSON.
const char* KindTitle(quentar_kind kind);
const char* KindName(quentar_kind kind);

// The columns a UTF-8 text takes: one a character.
std::size_t Columns(const std::string& text);

// "a, b or c".
std::string Listed(const std::vector<std::string>& words, const char* last = " or ");

std::string HelpText();

}  // namespace tool
