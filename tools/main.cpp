// quentar: asks QUENTAR.dll (libquentar.so on Linux) questions the way a host program does,
// and shows the answers; `quentar --help` says how. The options and the questions are in
// tools/core.h, the output in tools/report.h, what the operating system gives in
// tools/host.h.
#include <algorithm>
#include <cctype>
#include <exception>
#include <memory>

#include "backends/sim/sim.h"
#include "tools/closing.h"
#include "tools/core.h"
#include "tools/host.h"
#include "tools/interrupts.h"
#include "tools/report.h"

namespace {

using tool::Mode;

// What the hardware-access libraries read from the environment.
constexpr char kSimulatedBoard[] = "VIVUZORE_SIM_BOARD";
constexpr char kSimulatedTrace[] = "VIVUZORE_SIM_TRACE";
constexpr char kHardwareTrace[] = "VIVUZORE_TRACE";
constexpr char kForce[] = "VIVUZORE_FORCE";
constexpr char kQueryTimeout[] = "VIVUZORE_QUERY_TIMEOUT";

// Answers are aligned on the longest query, up to this width.
constexpr std::size_t kWidestAlignment = 48;

int Fail(const std::string& message) {
    host::Err("quentar: " + message + "\n");
    return 2;
}

int UsageError(const std::string& message) {
    host::Err("quentar: " + message + "\n(see quentar --help)\n");
    return 2;
}

// The end of a run: one whose output could not be written has not told its answers.
int EndAfterCheckingOutput(int status) {
    if (const auto failure = host::OutputFailure())
        return Fail("cannot write the output: " + *failure);
    return status;
}

std::optional<std::vector<std::string>> GatherQueries(const tool::Options& options,
                                                      std::string& error) {
    std::vector<std::string> queries;
    for (const tool::QuerySource& source : options.sources) {
        if (!source.file) {
            queries.push_back(source.text);
            continue;
        }
        const std::string name = source.text == "-" ? "standard input" : "'" + source.text + "'";
        std::string why;
        const auto text = host::ReadInput(source.text, why);
        if (!text) {
            error = "cannot read the queries in " + name + ": " + why;
            return std::nullopt;
        }
        const auto lines = tool::QueriesInFile(*text, why);
        if (!lines) {
            error = "the queries in " + name + ": " + why;
            return std::nullopt;
        }
        queries.insert(queries.end(), lines->begin(), lines->end());
    }
    if (queries.empty()) error = "nothing to ask: the --from input holds no query";
    return queries.empty() ? std::nullopt : std::optional(queries);
}

// The board that the simulated PC plays: --board, else (where the simulator is the default)
// the one the environment names, else the built-in reference board. Checked here, so that a
// bad board is reported once, as a board error, before the library is loaded at all.
std::optional<tool::Board> ResolveBoard(const tool::Options& options, std::string& error) {
    std::optional<std::string> path = options.board;
    std::string namedBy;
    if (!path && host::DefaultBackend().simulated) {
        const auto fromEnvironment = host::Environment(kSimulatedBoard);
        if (fromEnvironment && !fromEnvironment->empty()) {
            path = fromEnvironment;
            namedBy = std::string(" (named by ") + kSimulatedBoard + ")";
        }
    }
    try {
        if (!path) {
            const auto machine = sim::ReferenceBoard();
            return tool::Board{std::nullopt, machine->Name(), machine->Description()};
        }
        const auto machine = sim::LoadBoardFile(*path);
        return tool::Board{host::AbsolutePath(*path), machine->Name(), machine->Description()};
    } catch (const std::exception& e) {
        error = e.what() + namedBy;
        return std::nullopt;
    }
}

std::string Uppercase(std::string text) {
    for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

void WarnAboutKeyless(const std::vector<std::string>& queries) {
    for (const std::string& query : queries) {
        if (tool::KeyOf(query)) continue;
        std::string hint;
        if (tool::KeyOf(Uppercase(query)))
            hint = "; queries are case-sensitive: did you mean '" + Uppercase(query) + "'?";
        host::Err("quentar: warning: '" + query +
                  "' holds no dispatch key, so it can only answer 0" + hint +
                  " (quentar --list shows what can be asked)\n");
    }
}

std::optional<std::vector<std::string>> QueriesToAsk(const tool::Options& options,
                                                     std::string& error) {
    if (options.mode == Mode::Keys)
        return std::vector<std::string>(std::begin(quentar_dispatch_keys),
                                        std::end(quentar_dispatch_keys));
    if (options.mode != Mode::Survey) return GatherQueries(options, error);
    std::vector<std::string> queries;
    for (const quentar_question* question : tool::SurveyQuestions(options.mainboard))
        queries.push_back(question->query);
    return queries;
}

// What the hardware library no longer takes from the environment in a set-user-ID run, by
// the option that would set it.
struct IgnoredOption {
    const char* name;
    bool tool::Options::*flag;
    std::optional<std::string> tool::Options::*value;
    const char* variable;
    const char* consequence;
};
constexpr IgnoredOption kIgnoredInSecureRun[] = {
    {"--trace", &tool::Options::trace, nullptr, kHardwareTrace, "it keeps no trace to show"},
    {"--force", &tool::Options::force, nullptr, kForce,
     "ports that a kernel driver has claimed stay refused"},
    {"--timeout", nullptr, &tool::Options::timeout, kQueryTimeout, "its own limit holds"},
};

// A set-user-ID run (or one with capabilities of its file) asks this machine's hardware
// through the installed libraries only, and says which options can do nothing there.
bool SecureRun(tool::Options& options, std::string& error) {
    if (const auto refusal = host::SecureExecutionRefusal()) {
        error = *refusal;
        return false;
    }
    if (tool::ChosenBackend(options).simulated) {
        error = "a set-user-ID run asks this machine's hardware only: the simulated PC would "
                "read its board file and write its trace with the rights of the program's owner";
        return false;
    }
    for (const IgnoredOption& ignored : kIgnoredInSecureRun) {
        const bool given = ignored.flag ? options.*ignored.flag : bool(options.*ignored.value);
        if (!given) continue;
        if (!options.quiet)
            host::Err(std::string("quentar: ") + ignored.name +
                      " is ignored: in a set-user-ID run the hardware library takes no settings "
                      "from the environment (" + ignored.variable + "), so " +
                      ignored.consequence + "\n");
        if (ignored.flag) options.*ignored.flag = false;
        else (options.*ignored.value).reset();
    }
    return true;
}

// A run whose questions the tool chooses itself (--survey, --keys) ends by putting back to
// sleep a chip that they woke (tools/closing.h), which it tells from their traces.
bool ClosesItsRun(const tool::Options& options) {
    return options.mode == Mode::Survey || options.mode == Mode::Keys;
}

// What the libraries read at their load: the board, --force, --timeout, the trace file.
bool PrepareLibrary(const tool::Options& options, const tool::Report& report,
                    std::unique_ptr<host::TraceFile>& trace, std::string& error) {
    if (report.board && report.board->file)
        host::SetEnvironment(kSimulatedBoard, *report.board->file);
    else if (report.board)
        host::ClearEnvironment(kSimulatedBoard);
    if (options.force) host::SetEnvironment(kForce, "1");
    if (options.timeout) host::SetEnvironment(kQueryTimeout, *options.timeout);
    // In a set-user-ID run the library opens no trace file, and the tool makes none.
    if ((!options.trace && !ClosesItsRun(options)) || host::SecureExecution()) return true;
    trace = host::TraceFile::Create(error);
    if (!trace) return false;
    host::SetEnvironment(report.backend.simulated ? kSimulatedTrace : kHardwareTrace,
                         trace->Path());
    return true;
}

// One query, held against interruptions while it runs.
tool::Answer Ask(host::Module& module, host::TraceFile* trace, const std::string& query) {
    tool::Answer answer;
    answer.query = query;
    answer.key = tool::KeyOf(query);
    interrupts::QueryBegins(query);
    answer.answer = module.Ask(query);
    answer.refused = module.TakeRefusals(answer.reason);
    interrupts::QueryEnds();
    if (trace) answer.trace = trace->NewLines();
    return answer;
}

// 3 when some answer is undetermined; with --quiet, 1 when some answered 0.
int ExitStatus(const tool::Report& report, bool quiet) {
    int status = 0;
    for (const tool::Answer& answer : report.answers) {
        if (answer.refused) return 3;
        if (quiet && answer.answer != 1) status = 1;
    }
    return status;
}

int Run(const std::vector<std::string>& arguments) {
    std::string error;
    const auto parsed = tool::ParseOptions(arguments, error);
    if (!parsed) return UsageError(error);
    tool::Options options = *parsed;
    if (options.mode == Mode::Help) {
        host::Out(tool::HelpText());
        return EndAfterCheckingOutput(0);
    }
    if (options.mode == Mode::List) {
        host::Out(options.json ? tool::ListJson() : tool::ListText());
        return EndAfterCheckingOutput(0);
    }
    if (options.mode == Mode::Backends) {
        host::Out(tool::BackendLines(""));
        return EndAfterCheckingOutput(0);
    }

    if (host::SecureExecution() && !SecureRun(options, error)) return Fail(error);
    const host::Backend backend = host::Locate(tool::ChosenBackend(options));
    if (options.board && !backend.simulated)
        return Fail(backend.library + " is not the simulated PC: --board cannot be used");
    tool::Report report;
    report.mode = options.mode;
    report.traced = options.trace;
    report.mainboard = options.mainboard;
    report.backend = backend;
    if (backend.simulated) {
        report.board = ResolveBoard(options, error);
        if (!report.board) return Fail(error);
    }
    if (options.mode == Mode::Version) {
        host::Out(std::string("quentar ") + QUENTAR_VERSION + ", asking " +
                  host::kPlatform.module + "\nanswers from backend " + backend.name + ": " +
                  tool::BackendWords(backend, report.board) + "\n");
        return EndAfterCheckingOutput(0);
    }

    const auto queries = QueriesToAsk(options, error);
    if (!queries) return Fail(error);
    // From here on the tool talks to the hardware: an interruption waits for the query under
    // way, whose conversation gives back what it wrote.
    interrupts::Defer();
    std::unique_ptr<host::TraceFile> trace;
    if (!PrepareLibrary(options, report, trace, error)) return Fail(error);

    if (!options.quiet) {
        WarnAboutKeyless(*queries);
        if (!backend.simulated)
            host::Err("quentar: asking this machine's hardware through " + backend.library +
                      " (what each kind of query writes: quentar --help)\n");
    }
    auto module = host::Module::Load(backend, error);
    if (!module) return Fail(error);
    if (trace) report.attachTrace = trace->NewLines();
    report.attachRefused = module->TakeRefusals(report.attachReason);

    // Answers are printed as they come, unless they are gathered into a survey or a document.
    const bool streamed =
        !options.quiet && !options.json && (options.mode != Mode::Survey || options.trace);
    std::size_t width = 0;
    for (const std::string& query : *queries)
        width = std::max(width, std::min(tool::Columns(query), kWidestAlignment));
    if (streamed && options.trace) host::Out(tool::TraceHeader(report));
    for (const std::string& query : *queries) {
        if (interrupts::Interruption()) break;
        const tool::Answer answer = Ask(*module, trace.get(), query);
        if (streamed) {
            host::Out(tool::AnswerText(answer, width, options.trace, options.mode == Mode::Keys));
            host::Flush();
        }
        report.answers.push_back(answer);
    }
    // Interrupted or not: what was asked so far may have left a chip awake.
    if (ClosesItsRun(options)) report.closing = tool::ClosingQuestions(report.answers);
    for (tool::Closing& closing : report.closing) {
        closing.trace = Ask(*module, trace.get(), closing.query).trace;
        if (streamed && options.trace) host::Out(tool::ClosingText(closing));
    }
    module.reset();  // the library closes its trace before the file goes

    report.interrupted = interrupts::Interruption();
    if (options.json)
        host::Out(tool::ReportJson(report));
    else if (options.mode == Mode::Survey)
        host::Out((options.trace ? "\n" : "") + tool::SurveyText(report));

    if (report.interrupted) {
        host::Flush();
        host::Err("quentar: interrupted by " + *report.interrupted + " after " +
                  std::to_string(report.answers.size()) + " of " +
                  std::to_string(queries->size()) +
                  " queries; each query asked ran to the end of its conversation, which gives "
                  "back what it wrote\n");
        return EndAfterCheckingOutput(interrupts::kExitStatus);
    }
    return EndAfterCheckingOutput(ExitStatus(report, options.quiet));
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(host::Arguments(argc, argv));
    } catch (const std::exception& e) {
        return Fail(std::string("unexpected failure: ") + e.what());
    }
}
