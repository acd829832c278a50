// What a run of the quentar tool found, and how it is shown: lines of text as answers come,
// a survey grouped by kind, or one JSON document (docs/quentar-output.schema.json).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/core.h"
#include "tools/evidence.h"
#include "tools/host.h"
#include "tools/machine.h"

namespace tool {

struct Answer {
    std::string query;
    const char* key = nullptr;  // the dispatch key it reached; null: none
    int answer = 0;
    unsigned refused = 0;  // accesses the library refused: the answer is undetermined
    std::string reason;    // why the first of them was refused
    std::vector<std::string> trace;
    std::optional<Evidence> evidence;  // gathered for a survey and for --json
};

// A question asked after the run's own to leave a chip as the run found it (tools/closing.h);
// its answer is not shown.
struct Closing {
    std::string query;
    std::string why;
    std::vector<std::string> trace;
};

struct Board {
    std::optional<std::string> file;  // none: the built-in reference board
    std::string name;
    std::string description;
};

struct Report {
    Mode mode = Mode::Queries;
    host::Backend backend;
    std::optional<Board> board;  // the simulated PC's
    bool traced = false;
    std::vector<std::string> attachTrace;
    unsigned attachRefused = 0;
    std::string attachReason;
    std::optional<std::string> mainboard;
    std::optional<MachineNames> machine;  // the hardware's, where the platform names it
    std::string untraced;  // why the accesses could not be traced, so that evidence is missing
    std::vector<Answer> answers;
    std::optional<std::string> interrupted;  // what stopped the run before its last query
    std::vector<Closing> closing;
};

// Which library answers, in words: "the simulated PC in ..., board 'reference' (built in)".
std::string BackendWords(const host::Backend& backend, const std::optional<Board>& board);

// The lines that open a traced run: who answers, and what loading the module did.
std::string TraceHeader(const Report& report);
// One answer as a line (with its trace under it when traced); `width` aligns the answers.
std::string AnswerText(const Answer& answer, std::size_t width, bool traced, bool markKeys);
// A closing question, with its trace, for a traced run.
std::string ClosingText(const Closing& closing);
std::string SurveyText(const Report& report);

// A survey's text in pieces as its answers come in, so that an interrupted survey has shown
// what it found: the header at once, each group of kinds as soon as its last question is
// answered, the totals at the end. `survey` are the queries the survey asks, in order.
class SurveyPrinter {
public:
    explicit SurveyPrinter(std::vector<std::string> survey) : survey_(std::move(survey)) {}
    std::string Header(const Report& report) const;
    // The groups that are complete now and not yet printed.
    std::string Completed(const Report& report);
    std::string Totals(const Report& report);  // any group still unprinted, and the totals

private:
    std::vector<std::string> survey_;
    std::size_t printed_ = 0;  // groups printed, in the survey's order of kinds
};
std::string ReportJson(const Report& report);

std::string ListText();
std::string ListJson();

}  // namespace tool
