// quentar: asks QUENTAR.dll (libquentar.so on Linux) questions the way a host program does,
// and shows the answers; `quentar --help` says how. The options and the questions are in
// tools/core.h, the output in tools/report.h, what the operating system gives in
// tools/host.h.
#include <algorithm>
#include <exception>
#include <memory>

#include "backends/sim/sim.h"
#include "tools/closing.h"
#include "tools/core.h"
#include "tools/evidence.h"
#include "tools/host.h"
#include "tools/machine.h"
#include "tools/pci_names.h"
#include "tools/progress.h"
#include "tools/interrupts.h"
#include "tools/report.h"
#include "tools/save_board.h"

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

// Text for a reader: on a terminal, a line longer than it is wide is folded between words.
// JSON goes out with host::Out, as it is.
void Show(const std::string& text) {
    static const std::optional<std::size_t> width = host::TerminalWidth();
    host::Out(width ? tool::Folded(text, *width) : text);
}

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
        std::FILE* file = host::OpenInput(source.text, why);
        if (!file) {
            error = "cannot read the queries in " + name + ": " + why;
            return std::nullopt;
        }
        const auto lines = tool::QueriesInFile(file, why);
        host::CloseInput(file);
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
        const std::string file = tool::BoardFile(*path);
        const auto machine = sim::LoadBoardFile(file);
        return tool::Board{host::AbsolutePath(file), machine->Name(), machine->Description()};
    } catch (const std::exception& e) {
        error = e.what() + (path ? tool::MissingBoardHint(*path) : "") + namedBy;
        return std::nullopt;
    }
}

// Only queries the user wrote: the keys and the survey's questions are asked on purpose.
void WarnAboutQueries(const std::vector<std::string>& queries) {
    for (const std::string& query : queries)
        if (const auto warning = tool::QueryWarning(query))
            host::Err("quentar: warning: " + *warning + "\n");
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
    if (options.saveBoard) {
        error = "--save-board cannot be used in a set-user-ID run: it would write '" +
                *options.saveBoard + "' with the rights of the program's owner";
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


// A survey and a JSON document show what each question saw (tools/evidence.h), which needs
// its accesses: they are traced even without --trace.
bool WantsEvidence(const tool::Options& options) {
    return options.json || options.mode == Mode::Survey;
}

// A saved board is made of the run's accesses (tools/save_board.h): it needs them traced.
bool NeedsTrace(const tool::Options& options) { return options.trace || options.saveBoard; }

// What the libraries read at their load: the board, --force, --timeout, the trace file.
bool PrepareLibrary(const tool::Options& options, tool::Report& report,
                    std::unique_ptr<host::TraceFile>& trace, std::string& error) {
    if (report.board && report.board->file)
        host::SetEnvironment(kSimulatedBoard, *report.board->file);
    else if (report.board)
        host::ClearEnvironment(kSimulatedBoard);
    if (options.force) host::SetEnvironment(kForce, "1");
    if (options.timeout) host::SetEnvironment(kQueryTimeout, *options.timeout);
    // In a set-user-ID run the library opens no trace file, and the tool makes none.
    if ((!NeedsTrace(options) && !WantsEvidence(options) && !ClosesItsRun(options)) ||
        host::SecureExecution())
        return true;
    trace = host::TraceFile::Create(error);
    if (!trace && !NeedsTrace(options)) {
        report.untraced = error;  // the answers do not need it
        return true;
    }
    if (!trace) return false;
    host::SetEnvironment(report.backend.simulated ? kSimulatedTrace : kHardwareTrace,
                         trace->Path());
    return true;
}

// One query, held against interruptions while it runs.
tool::Answer Ask(host::Module& module, host::TraceFile* trace, const std::string& query,
                 tool::Progress* progress = nullptr) {
    tool::Answer answer;
    answer.query = query;
    answer.key = tool::KeyOf(query);
    interrupts::QueryBegins(query);
    if (progress) progress->Begin(query);
    answer.answer = module.Ask(query);
    if (progress) progress->End();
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

// A configuration read of the tool's own for the evidence: whatever the library refused or
// traced for it is taken here, so that it is no question's.
tool::PciRead ReadForEvidence(host::Module& module, host::TraceFile* trace, tool::PciPlace place,
                              std::uint8_t reg) {
    tool::PciRead read;
    read.value = module.ReadPciConfig(place.bus, place.device, place.function, reg, read.why);
    std::string reason;
    if (module.TakeRefusals(reason)) {
        read.value.reset();
        read.why = "refused: " + reason;
    }
    if (trace) read.trace = trace->NewLines();
    return read;
}

// --save-board: the configuration space of each function that answered, read while the
// library is loaded: from sysfs on this machine's hardware, through the library's PCI read on
// the simulated PC, whose reads are taken from the trace here, so that they are no question's.
std::vector<sim::ConfigSpace> SavedSpaces(host::Module& module, host::TraceFile* trace,
                                          const tool::Report& report,
                                          std::vector<std::string>& notes) {
    tool::ConfigReader read = tool::ReadSysfsConfig;
    if (report.backend.simulated)
        read = [&module](tool::PciPlace place, std::string&) {
            return std::optional(tool::ReadConfigByDwords([&](std::uint8_t reg) {
                return ReadForEvidence(module, nullptr, place, reg).value;
            }));
        };
    std::vector<sim::ConfigSpace> spaces =
        tool::ConfigSpaces(tool::AnsweringFunctions(report), read, notes);
    if (trace) trace->NewLines();
    return spaces;
}

// Writes the board file of the run and says where it went and what it may not replay; the
// error in words when it cannot be made or written.
std::optional<std::string> SaveBoard(const tool::Options& options, const tool::Report& report,
                                     const std::vector<tool::Answer>& closing,
                                     std::vector<sim::ConfigSpace> spaces,
                                     std::vector<std::string> notes) {
    std::optional<tool::MachineNames> dmi;
    if (!report.backend.simulated)
        dmi = tool::ReadMachineNames(
            {std::begin(sim::kSavedDmiNames), std::end(sim::kSavedDmiNames)});
    sim::SavedBoard saved;
    try {
        saved = sim::SaveBoard(
            tool::Observed(report, closing, std::move(spaces), dmi, tool::Today()));
    } catch (const sim::RecordError& e) {
        return "cannot save the board: " + std::string(e.what());
    }
    bool replaced = false;
    if (auto failure = tool::WriteBoardFile(*options.saveBoard, saved.json, replaced))
        return failure;
    if (options.quiet) return std::nullopt;
    host::Flush();
    const std::string file = host::AbsolutePath(*options.saveBoard);
    const std::size_t asked = report.answers.size() + closing.size();
    host::Err("quentar: saved the board in " + file +
              (replaced ? ", replacing the file that was there" : "") + "; " +
              tool::ReplayCommand(report, file) + " asks its " + std::to_string(asked) +
              (asked == 1 ? " question" : " questions") + " again\n");
    notes.insert(notes.end(), saved.notes.begin(), saved.notes.end());
    for (const std::string& note : notes)
        host::Err("quentar: note on the saved board: " + note + "\n");
    return std::nullopt;
}

int Run(const std::vector<std::string>& arguments) {
    std::string error;
    const auto parsed = tool::ParseOptions(arguments, error);
    if (!parsed) return UsageError(error);
    tool::Options options = *parsed;
    if (options.mode == Mode::Help) {
        Show(tool::HelpText());
        return EndAfterCheckingOutput(0);
    }
    if (options.mode == Mode::List) {
        if (options.json)
            host::Out(tool::ListJson());
        else
            Show(tool::ListText());
        return EndAfterCheckingOutput(0);
    }
    if (options.mode == Mode::Backends) {
        Show(tool::BackendLines(""));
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
        // The version first, whatever follows; then the backend, once its library has
        // loaded as a query would load it.
        Show(std::string("quentar ") + QUENTAR_VERSION + "\n");
        host::Flush();
        std::unique_ptr<host::TraceFile> noTrace;
        if (!PrepareLibrary(options, report, noTrace, error) ||
            !host::Module::Load(backend, error))
            return Fail(error);
        Show("module: " + backend.module + "\nanswers from backend " + backend.name + ": " +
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
        if (options.mode == Mode::Queries) WarnAboutQueries(*queries);
        if (!backend.simulated)
            host::Err("quentar: asking this machine's hardware through " + backend.library +
                      " (what each kind of query writes: quentar --help)\n");
    }
    if (!backend.simulated && WantsEvidence(options)) report.machine = tool::ReadMachineNames();
    auto module = host::Module::Load(backend, error);
    if (!module) return Fail(error);
    if (trace) report.attachTrace = trace->NewLines();
    report.attachRefused = module->TakeRefusals(report.attachReason);
    tool::EvidenceGatherer evidence(
        trace ? &report.attachTrace : nullptr,
        [&](tool::PciPlace place, std::uint8_t reg) {
            return ReadForEvidence(*module, trace.get(), place, reg);
        },
        tool::PciIdNames);
    std::optional<tool::Progress> progress;
    if (tool::ProgressWanted(options, host::ErrIsTerminal()))
        progress.emplace([&module] { return module->WaitingOn(); },
                         [](const std::string& line) { host::Err(line); });

    // Answers are printed as they come, unless they are gathered into a survey or a document.
    const bool streamed =
        !options.quiet && !options.json && (options.mode != Mode::Survey || options.trace);
    std::size_t width = 0;
    for (const std::string& query : *queries)
        width = std::max(width, std::min(tool::Columns(query), kWidestAlignment));
    if (streamed && options.trace) Show(tool::TraceHeader(report));
    // An untraced survey shows each group as soon as it is complete.
    std::optional<tool::SurveyPrinter> survey;
    if (options.mode == Mode::Survey && !options.json && !options.trace) {
        survey.emplace(*queries);
        Show(survey->Header(report));
        host::Flush();
    }
    for (const std::string& query : *queries) {
        if (interrupts::Interruption()) break;
        tool::Answer answer = Ask(*module, trace.get(), query, progress ? &*progress : nullptr);
        if (WantsEvidence(options))
            answer.evidence = evidence.Of(answer.key, trace ? &answer.trace : nullptr);
        if (streamed) {
            Show(tool::AnswerText(answer, width, options.trace, options.mode == Mode::Keys));
            host::Flush();
        }
        report.answers.push_back(answer);
        if (survey) {
            Show(survey->Completed(report));
            host::Flush();
        }
    }
    // Interrupted or not: what was asked so far may have left a chip awake.
    if (ClosesItsRun(options)) report.closing = tool::ClosingQuestions(report.answers);
    std::vector<tool::Answer> closingAsked;  // for a saved board, whose replay asks them too
    for (tool::Closing& closing : report.closing) {
        closingAsked.push_back(Ask(*module, trace.get(), closing.query));
        closing.trace = closingAsked.back().trace;
        if (streamed && options.trace) Show(tool::ClosingText(closing));
    }
    std::vector<std::string> savingNotes;
    std::vector<sim::ConfigSpace> spaces;
    if (options.saveBoard) spaces = SavedSpaces(*module, trace.get(), report, savingNotes);
    progress.reset();
    module.reset();  // the library closes its trace before the file goes

    report.interrupted = interrupts::Interruption();
    if (options.json)
        host::Out(tool::ReportJson(report));
    else if (survey)
        Show(survey->Totals(report));
    else if (options.mode == Mode::Survey)
        Show("\n" + tool::SurveyText(report));

    // After the answers, which a file that cannot be written does not hold back.
    std::optional<std::string> unsaved;
    if (options.saveBoard)
        unsaved = SaveBoard(options, report, closingAsked, std::move(spaces), savingNotes);
    if (unsaved) {
        host::Flush();
        host::Err("quentar: " + *unsaved + "\n");
    }

    if (report.interrupted) {
        host::Flush();
        host::Err("quentar: interrupted by " + *report.interrupted + " after " +
                  std::to_string(report.answers.size()) + " of " +
                  std::to_string(queries->size()) +
                  " queries; each query asked ran to the end of its conversation, which gives "
                  "back what it wrote\n");
        return EndAfterCheckingOutput(interrupts::kExitStatus);
    }
    return EndAfterCheckingOutput(unsaved ? 2 : ExitStatus(report, options.quiet));
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(host::Arguments(argc, argv));
    } catch (const host::ReaderGone&) {
        return host::kReaderGoneStatus;
    } catch (const std::exception& e) {
        return Fail(std::string("unexpected failure: ") + e.what());
    }
}
