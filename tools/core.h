// The portable core of the quentar tool: its options, the questions it knows (the shared list
// in include/quentar.h) and what a survey asks.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "quentar.h"
#include "tools/backends.h"
#include "tools/text.h"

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
    std::optional<std::string> saveBoard;  // --save-board FILE
    bool trace = false;
    bool json = false;
    bool quiet = false;
    bool force = false;
    bool progress = false;    // --progress: progress lines even where they would be off
    bool noProgress = false;  // --no-progress
};

// Progress lines on standard error (tools/progress.h): asked for, or by default where standard
// error is a terminal and the run is neither --quiet nor --json.
bool ProgressWanted(const Options& options, bool errIsTerminal);

// The options of a command line, or nullopt with the usage error in `error`.
std::optional<Options> ParseOptions(const std::vector<std::string>& arguments,
                                    std::string& error);

// The backend a run asks: the one --backend names; else, with --board, the simulated PC; else
// the default.
const host::BackendEntry& ChosenBackend(const Options& options);
// The backends, one a line: name and help, each line after `indent`.
std::string BackendLines(const char* indent);

// The file that --board NAME means: NAME itself where it is a file; else, for a NAME with no
// folder in it, the shipped board NAME.json or NAME where there is one; else NAME.
std::string BoardFile(const std::string& name);
// For a --board NAME that is not found: where the shipped boards are, and a near name.
std::string MissingBoardHint(const std::string& name);

// The most characters a line of a --from file may hold: the bound of a Windows command line,
// which the PE32 tool's queries meet too. A query that the module can answer is far shorter.
inline constexpr std::size_t kLongestQuery = 32767;

// The queries an open file holds, one a line, read a line at a time; empty lines are
// skipped. Nullopt with `error` when a line holds a NUL byte, which no query can carry, when
// a line is longer than kLongestQuery, or when the file cannot be read.
std::optional<std::vector<std::string>> QueriesInFile(std::FILE* file, std::string& error);

// The dispatch key a query reaches (the first one of the table that occurs in it), or null.
const char* KeyOf(const std::string& query);
// The question whose query this is, or null.
const quentar_question* QuestionFor(const std::string& query);
// The questions whose queries reach `key`.
std::vector<const quentar_question*> QuestionsReaching(const char* key);
// True when the key itself is a question: it can answer 1 without naming anything more.
bool KeyAnswersAlone(const char* key);

// A warning for a query that is no question of the shared list and may not ask what its
// user meant: it holds no dispatch key, or a key that needs a model, a function or a board
// and names none of the key's questions, or it is a near miss of a question. Null for a
// query that is a question or holds one.
std::optional<std::string> QueryWarning(const std::string& query);

// What a survey asks, in the order of the shared list: every question but the hardware
// monitor's, and that one only for the mainboard the user named.
std::vector<const quentar_question*> SurveyQuestions(const std::optional<std::string>& mainboard);
// The mainboards whose hardware-monitor procedure a survey can run, as --mainboard names them.
std::vector<std::string> Mainboards();

// The title of a kind, as a survey heads its group, and its name in JSON.
const char* KindTitle(quentar_kind kind);
const char* KindName(quentar_kind kind);

std::string HelpText();

}  // namespace tool
