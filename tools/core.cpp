// Options, the questions and the survey's order, and the help text.
#include "tools/core.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>

#include "tools/host.h"

namespace tool {

namespace {

// A lone "-" is no option, so it can stand as a query or as the standard input of --from. "--"
// does count as one, and Parse picks it out before it looks at long names. A value that starts
// with a dash therefore has to be joined to its option, as in --board=-x.json.
bool IsOption(const std::string& argument) { return argument.size() > 1 && argument[0] == '-'; }

// One row an option: its name, its short form (0: none), what its value is called in
// messages and in the help (null: it takes none), what it sets (a flag, a value, or a
// mode; --from, which sets none of them, adds a source of queries), and its help.
struct OptionRow {
    const char* name;
    char letter;
    const char* value;        // "a board FILE"
    const char* placeholder;  // "FILE"
    // Flag fills this one, Valued fills `field` and Switch fills `mode`, leaving the other two
    // empty. Take tells the kinds of row apart by which is set, so a row should not set two of
    // them.
    bool Options::*flag;
    std::optional<std::string> Options::*field;
    std::optional<Mode> mode;
    const char* help;
    // A function and not a string because these lines come from tables and folders known at run
    // time, while the rows are constexpr. HelpText appends the result as it is, so it must bring
    // its own indent and final newline.
    std::string (*more)();  // lines under the help, or null
};

// The three makers below fill OptionRow by position, so a member added or moved in the struct has
// to be moved in each of them too.
constexpr OptionRow Flag(const char* name, char letter, bool Options::*flag, const char* help,
                         std::string (*more)() = nullptr) {
    return {name, letter, nullptr, nullptr, flag, nullptr, std::nullopt, help, more};
}
constexpr OptionRow Switch(const char* name, char letter, Mode mode, const char* help,
                           std::string (*more)() = nullptr) {
    return {name, letter, nullptr, nullptr, nullptr, nullptr, mode, help, more};
}
constexpr OptionRow Valued(const char* name, char letter, const char* value,
                           const char* placeholder, std::optional<std::string> Options::*field,
                           const char* help, std::string (*more)() = nullptr) {
    return {name, letter, value, placeholder, nullptr, field, std::nullopt, help, more};
}

// The help of each option starts in this column; its lines are at most so wide.
constexpr char kHelpIndent[] = "                        ";
constexpr std::size_t kHelpWidth = 88;

std::string MainboardNames() { return kHelpIndent + Listed(Mainboards()) + "\n"; }
std::string BackendNamesAndHelp() { return BackendLines("        "); }
std::string SchemaLine() { return kHelpIndent + host::SchemaPath() + "\n"; }

// In the order of the help.
constexpr OptionRow kOptions[] = {
    Switch("--survey", 's', Mode::Survey,
           "ask every question of quentar --list; the hardware monitor only with --mainboard"),
    Valued("--mainboard", 'm', "a mainboard NAME", "NAME", &Options::mainboard,
           "with --survey: also ask the hardware monitor the way the mainboard NAME reaches "
           "it; its procedure writes registers that are only safe on that board. NAME is one "
           "of:",
           MainboardNames),
    Switch("--keys", 0, Mode::Keys,
           "ask the dispatch keys; a key that needs a model, a function or a board to answer 1 "
           "is marked"),
    Switch("--list", 0, Mode::List,
           "every query this tool knows, its meaning and its dispatch key"),
    Valued("--from", 0, "a FILE of queries (or - for standard input)", "FILE", nullptr,
           "also ask the queries in FILE, one a line of at most 32767 characters (- reads "
           "standard input), for queries too long or too many for a command line"),
    Valued("--backend", 0, "a backend NAME", "NAME", &Options::backend,
           "the library that answers: without it the first of these, with --board the "
           "simulated PC",
           BackendNamesAndHelp),
    Switch("--list-backends", 0, Mode::Backends, "these backends, one a line, the default first"),
    Valued("--board", 'b', "a board FILE", "FILE", &Options::board,
           "ask the simulated PC playing the board FILE: a board file, or the name of one that "
           "came with the tool (-b it8707f); --backend sim alone plays the built-in reference "
           "board"),
    Valued("--save-board", 0, "a FILE to save the board in", "FILE", &Options::saveBoard,
           "after the questions, write what they saw as a board file for a bug report, which "
           "--board FILE plays back with the same answers and traces. It holds the PCI "
           "functions and their configuration space as lspci -xxx shows it to this user, the "
           "bytes the conversations read, the answers, the tool's version, the date and the "
           "machine's DMI names, and nothing of the user's. An existing FILE is replaced (the "
           "tool says so)"),
    Flag("--trace", 't', &Options::trace,
         "print each query's accesses to the hardware under its answer"),
    Flag("--json", 'j', &Options::json, "print one JSON document; its schema is", SchemaLine),
    Flag("--quiet", 'q', &Options::quiet,
         "print nothing, not even a warning; the exit status tells the answers"),
    Flag("--progress", 0, &Options::progress,
         "say on standard error what a question that takes more than a second waits on, "
         "every few seconds (the default where standard error is a terminal, but not with "
         "--quiet or --json)"),
    Flag("--no-progress", 0, &Options::noProgress, "no such lines"),
#if defined(_WIN32)
    Valued("--timeout", 0, "a number of SECONDS", "SECONDS", &Options::timeout,
           "is the Linux tool's: QUENTAR.dll waits for the SMBus event and polls the SMBus "
           "host without a limit, as its Windows hosts expect"),
#else
    Valued("--timeout", 0, "a number of SECONDS", "SECONDS", &Options::timeout,
           "stop waiting in a query after SECONDS (default 30): the query still finishes its "
           "conversation, which gives back what it wrote, and its answer is undetermined"),
#endif
    Flag("--force", 0, &Options::force,
         "let the hardware library drive ports that a kernel driver has claimed "
         "(/proc/ioports); the driver may then misbehave"),
    Switch("--version", 'V', Mode::Version,
           "the version, and which backend answers; fails when its library cannot be loaded"),
    Switch("--help", 'h', Mode::Help, "this text, whatever else the command line holds"),
};

// Names match whole and with their dashes; a shortened --main finds nothing and gets a suggestion
// from Long instead. The pointer goes into the static table, so it stays valid.
const OptionRow* FindOption(const std::string& name) {
    for (const OptionRow& row : kOptions)
        if (name == row.name) return &row;
    return nullptr;
}

// Rows without a short form hold 0 there, and the first test skips them so that a NUL character in
// an argument cannot match one.
const OptionRow* FindLetter(char letter) {
    for (const OptionRow& row : kOptions)
        if (row.letter && letter == row.letter) return &row;
    return nullptr;
}

// A row that sets no mode has an empty optional, which equals no Mode, so only the Switch rows can
// match. Mode::Queries has no row and gives "", which is why Conflict asks for a name only in the
// other modes.
const char* ModeName(Mode mode) {
    for (const OptionRow& row : kOptions)
        if (row.mode == mode) return row.name;
    return "";
}

// Null for an unknown name. BackendConflict turns that into a usage error, and ChosenBackend
// relies on it having done so.
const host::BackendEntry* FindBackend(const std::string& name) {
    for (const host::BackendEntry& backend : host::kBackends)
        if (name == backend.name) return &backend;
    return nullptr;
}

std::vector<std::string> BackendNames() {
    std::vector<std::string> names;
    for (const host::BackendEntry& backend : host::kBackends) names.push_back(backend.name);
    return names;
}

// "unknown mainboard 'q7m480' (Q7M, ... or R2L650-K): did you mean 'Q7M480'?"
std::string Unknown(const char* what, const std::string& name,
                    const std::vector<std::string>& known, const std::string& after = "") {
    // The suggestion is added only when some known name is near enough; otherwise the message ends
    // after the list. `after` goes inside the parentheses, behind the names.
    const std::string near = DidYouMean(Nearest(name, known));
    return "unknown " + std::string(what) + " '" + name + "' (" + Listed(known) + after + ")" +
           (near.empty() ? "" : ": " + near);
}

// What --backend allows beside it.
std::optional<std::string> BackendConflict(const Options& o) {
    // Reads *o.backend unchecked, so it may be called only when --backend was given, as Conflict
    // does in its last step.
    const host::BackendEntry* backend = FindBackend(*o.backend);
    if (!backend)
        return Unknown("backend", *o.backend, BackendNames(), "; quentar --list-backends");
    const std::string named = "--backend " + *o.backend;
    if (o.board && !backend->simulated)
        return "--board is for the simulated PC, and " + named + " asks this machine's hardware";
    if (o.force && backend->simulated)
        return "--force is for the hardware library, and " + named + " asks the simulated PC";
    return std::nullopt;
}

bool OnWindows() { return std::string(host::kPlatform.name) == "win32"; }

// The longest limit --timeout takes: a day, past which a limit is none.
constexpr double kLongestTimeout = 86400;

// What is wrong with --timeout's value: a decimal number of seconds, above 0.
std::optional<std::string> TimeoutProblem(const std::string& value) {
    // Refused whatever the value is. The option still has a row on Windows, so the user reads why
    // it does not apply and not that it is unknown.
    if (OnWindows())
        return std::string("--timeout is an option of the Linux tool: QUENTAR.dll waits for the "
                           "SMBus event and polls the SMBus host without a limit, as its Windows "
                           "hosts expect");
    const std::size_t point = value.find('.');
    // True when [from, to) is not empty and holds digits alone: the first other character then
    // lies at `to` or beyond, or is npos, the largest value. For "2.5" the point is at 1;
    // digits(0, 1) finds that point at 1, which is not before 1, and digits(2, 3) finds nothing,
    // so both hold.
    const auto digits = [&value](std::size_t from, std::size_t to) {
        return from < to && value.find_first_not_of("0123456789", from) >= to;
    };
    // Both sides of a point need a digit, so "5." and ".5" fail. Checking the form first also
    // keeps out what strtod alone would take, such as "1e3", "+5", "inf" or a number followed by
    // other text.
    const bool number = point == std::string::npos
                            ? digits(0, value.size())
                            : digits(0, point) && digits(point + 1, value.size());
    // "0" and "0.0" have the right form and fail here by value. So does a string of digits too
    // long for a double, which strtod returns as infinity. 86400 itself is still allowed.
    if (!number || std::strtod(value.c_str(), nullptr) <= 0 ||
        std::strtod(value.c_str(), nullptr) > kLongestTimeout)
        return "--timeout needs a number of SECONDS above 0 and at most " +
               std::to_string(int(kLongestTimeout)) + " (a day), such as 30 or 2.5, not '" +
               value + "'";
    return std::nullopt;
}

// What each option allows beside it, past the general rules; checked once all are read.
std::optional<std::string> Conflict(const Options& o) {
    // The first rule broken gives the message, so the order matters: the later checks can count on
    // the earlier ones. Mode::Help does not come here, since Parse returns before calling this.
    if (o.mode != Mode::Queries && !o.sources.empty())
        return std::string(ModeName(o.mode)) + " takes no QUERY and no --from";
    if (o.mode == Mode::Queries && o.sources.empty())
        return std::string("nothing to ask: give a QUERY, --from FILE, --keys, --survey or --list");
    // With this passed, a mainboard name below belongs to a survey. The name is then compared
    // exactly, case included, because SurveyQuestions picks the monitor question by the same text.
    if (o.mainboard && o.mode != Mode::Survey) return std::string("--mainboard goes with --survey");
    if (o.mainboard) {
        const std::vector<std::string> known = Mainboards();
        if (std::find(known.begin(), known.end(), *o.mainboard) == known.end())
            return Unknown("mainboard", *o.mainboard, known);
    }
    // These are the modes that ask something; the others would leave no conversation or answer to
    // save.
    if (o.saveBoard && o.mode != Mode::Queries && o.mode != Mode::Keys &&
        o.mode != Mode::Survey)
        return std::string("--save-board goes with queries, --keys and --survey");
    if (o.saveBoard && *o.saveBoard == "-")
        return std::string("--save-board needs a FILE: standard output holds the answers");
    if (o.progress && o.noProgress)
        return std::string("--progress and --no-progress cannot go together");
    if (o.quiet && (o.json || o.trace))
        return std::string("--quiet prints nothing: it cannot go with --json or --trace");
    // The exit status is all that --quiet leaves, and it sums up the answers. A survey, whose
    // point is to show what is present, is refused along with the modes that only print.
    if (o.quiet && o.mode != Mode::Queries && o.mode != Mode::Keys)
        return std::string("--quiet goes with queries and --keys");
    if (o.timeout)
        if (const auto problem = TimeoutProblem(*o.timeout)) return problem;
    // --quiet, --save-board, --mainboard and queries have been refused for this mode further up,
    // so they need no mention here. The same holds for the two modes that follow.
    if (o.mode == Mode::Version && (o.trace || o.json || o.force || o.timeout))
        return std::string("--version takes --board and --backend alone");
    if (o.mode == Mode::List && (o.trace || o.force || o.board || o.backend || o.timeout))
        return std::string("--list asks nothing: it takes --json alone");
    if (o.mode == Mode::Backends &&
        (o.trace || o.json || o.force || o.board || o.backend || o.timeout))
        return std::string("--list-backends takes no other option");
    // Asks the backend table and not the platform, so a native build that has the simulated PC
    // alone refuses --force as well.
    if (o.force && !host::HasHardwareBackend())
        return std::string("--force is an option of the Linux tool, whose hardware library can "
                           "leave ports to a kernel driver");
    // Needed beside BackendConflict, which looks at --force only when --backend is given: --board
    // by itself already selects the simulated PC.
    if (o.force && o.board)
        return std::string("--force is for the hardware library, and --board asks the "
                           "simulated PC");
    if (o.backend) return BackendConflict(o);
    return std::nullopt;
}

// Reads a command line into options. The first usage error is kept, and the rest of the
// line is still read, so that --help anywhere before a -- wins over it.
class Parser {
public:
    // Keeps a reference, so the vector must outlive the parser. ParseOptions builds the parser and
    // uses it up within one expression.
    explicit Parser(const std::vector<std::string>& arguments) : arguments_(arguments) {}

    // One pass from left to right. Each argument goes to one handler, which changes options_ or
    // records a failure; the rules between options are checked once, at the end. `error` is
    // written only when nothing is returned.
    std::optional<Options> Parse(std::string& error) {
        for (next_ = 0; next_ < arguments_.size();) {
            // The index moves on before the handler runs, so that Take can find an option's value
            // at next_ and step over it.
            const std::string& argument = arguments_[next_++];
            // ended_ is tested first: after a "--" every argument is a query, even --help or a
            // second "--".
            if (ended_ || !IsOption(argument))
                Query(argument);
            else if (argument == "--")
                ended_ = true;
            else if (argument.rfind("--", 0) == 0)
                Long(argument);
            else
                Short(argument);
        }
        // Help comes back as fresh options, so nothing else on the line reaches the caller, and a
        // usage error found on the way is dropped.
        if (help_) {
            Options help;
            help.mode = Mode::Help;
            return help;
        }
        // Conflict is asked only about a line that was read without error. Otherwise a lone
        // misspelt option would be judged as an empty command line and could be reported as
        // "nothing to ask".
        if (!failure_) failure_ = Conflict(options_);
        if (!failure_) return options_;
        error = *failure_;
        return std::nullopt;
    }

private:
    // Later errors are often a result of the first, so the first is the one kept. It returns void
    // so that a handler can report and leave in one statement, `return Fail(...)`.
    void Fail(const std::string& why) {
        if (!failure_) failure_ = why;
    }

    void Query(const std::string& argument) {
        if (argument.empty())
            Fail("an empty query holds no dispatch key: it could only answer 0");
        else
            options_.sources.push_back({false, argument});
    }

    // --name, or --name=value, which is the same as --name value.
    void Long(const std::string& argument) {
        // Only the first '=' splits, so a value may hold others: --board=a=b.json gives
        // "a=b.json". Without any '=', find returns npos and substr takes the whole argument as
        // the name.
        const std::size_t equals = argument.find('=');
        const std::string name = argument.substr(0, equals);
        const OptionRow* row = FindOption(name);
        if (!row) {
            const std::string near = DidYouMean(Nearest(name, LongNames()));
            return Fail("unknown option " + argument + (near.empty() ? "" : ": " + near) +
                        " (to ask it as a query: -- " + argument + ")");
        }
        // No value is passed as nullopt, which lets Take look at the next argument. "--board="
        // passes an empty string instead, so Take refuses it and does not swallow what follows.
        if (equals == std::string::npos) return Take(*row, name, std::nullopt);
        if (!row->value) return Fail(name + " takes no value");
        Take(*row, name, argument.substr(equals + 1));
    }

    // -x, or letters together (-tj); the last may take a value, in the same argument
    // (-bFILE) or in the next (-b FILE).
    void Short(const std::string& argument) {
        // For -tbFILE, 't' is taken as a flag; 'b' wants a value and characters remain, so "FILE"
        // becomes the board and the loop ends. In -tb nothing remains after 'b', and Take fetches
        // the next argument.
        for (std::size_t i = 1; i < argument.size(); ++i) {
            const std::string spelled = std::string("-") + argument[i];
            const OptionRow* row = FindLetter(argument[i]);
            if (!row)
                return Fail("unknown option " + spelled +
                            (argument.size() > 2 ? " in " + argument : "") +
                            " (to ask it as a query: -- " + argument + ")");
            if (row->value && i + 1 < argument.size())
                return Take(*row, spelled, argument.substr(i + 1));
            Take(*row, spelled, std::nullopt);
        }
    }

    // The option `row`, spelled so on the command line, with its value if it came with one.
    void Take(const OptionRow& row, const std::string& spelled, std::optional<std::string> value) {
        // Comes before the checks on modes, so --list --help shows the help and does not complain
        // that the two cannot go together.
        if (row.mode == Mode::Help) {
            help_ = true;
            return;
        }
        if (row.value && !value) {
            if (next_ == arguments_.size()) return Fail(spelled + " needs " + row.value);
            const std::string& following = arguments_[next_];
            // next_ is left where it is, so the option found in place of a value is still read in
            // the next round: --board --help gives the help.
            if (IsOption(following))  // "-" alone is none: --from - reads standard input
                return Fail(spelled + " needs " + row.value + ", not the option " + following);
            value = following;
            ++next_;
        }
        // Catches both spellings, --board= and an empty argument after --board.
        if (value && value->empty())
            return Fail(spelled + " needs " + row.value + ", not an empty one");
        if (row.flag) {
            options_.*row.flag = true;
        } else if (row.mode) {
            // The same mode twice is harmless; two different ones are an error. modeGiven_ is
            // needed because options_.mode holds a value from the start, which must not count as a
            // choice by the user.
            if (modeGiven_ && options_.mode != *row.mode)
                return Fail(std::string(ModeName(options_.mode)) + " and " + row.name +
                            " cannot go together");
            options_.mode = *row.mode;
            modeGiven_ = true;
        } else if (!row.field) {
            options_.sources.push_back({true, *value});
        } else if (options_.*row.field) {
            Fail(std::string(row.name) + " is given twice");
        } else {
            options_.*row.field = *value;
        }
    }

    static std::vector<std::string> LongNames() {
        std::vector<std::string> names;
        for (const OptionRow& row : kOptions) names.push_back(row.name);
        return names;
    }

    const std::vector<std::string>& arguments_;
    // The first argument not yet read. Parse and Take both move it on.
    std::size_t next_ = 0;
    bool ended_ = false;
    bool help_ = false;
    bool modeGiven_ = false;
    Options options_;
    std::optional<std::string> failure_;
};

}  // namespace

std::optional<Options> ParseOptions(const std::vector<std::string>& arguments,
                                    std::string& error) {
    return Parser(arguments).Parse(error);
}

bool ProgressWanted(const Options& options, bool errIsTerminal) {
    // Conflict refuses both options together, so when either is set `progress` alone gives the
    // answer: true for --progress, false for --no-progress. An option given outright also wins
    // over the defaults for --json and --quiet below.
    if (options.progress || options.noProgress) return options.progress;
    return errIsTerminal && !options.quiet && !options.json;
}

const host::BackendEntry& ChosenBackend(const Options& options) {
    // Dereferences the result unchecked, so `options` must have come through ParseOptions, which
    // refuses unknown names.
    if (options.backend) return *FindBackend(*options.backend);
    // A board file means something to the simulated PC alone, and where a hardware library is in
    // the table it stands first, so the default would be the wrong one.
    if (options.board)
        for (const host::BackendEntry& backend : host::kBackends)
            if (backend.simulated) return backend;
    return host::DefaultBackend();
}

std::string BackendLines(const char* indent) {
    // The first loop finds the widest name, the second pads each name to that width plus two. With
    // "linux" (5) and "sim" (3), "sim" gets 5 - 3 + 2 = 4 blanks and "linux" 2, so the help texts
    // line up.
    std::size_t width = 0;
    for (const host::BackendEntry& backend : host::kBackends)
        width = std::max(width, Columns(backend.name));
    std::string text;
    for (const host::BackendEntry& backend : host::kBackends)
        text += indent + std::string(backend.name) +
                std::string(width - Columns(backend.name) + 2, ' ') + backend.help + "\n";
    return text;
}

namespace {

namespace fs = std::filesystem;

// The overload with an error code does not throw: a path that is missing or cannot be examined
// simply counts as no file.
bool IsFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

bool HasFolder(const std::string& name) { return fs::u8path(name).has_parent_path(); }

// The shipped boards by name: their file names without ".json".
std::vector<std::string> ShippedBoardNames() {
    std::vector<std::string> names;
    std::error_code error;
    // Opening and stepping both report through `error`, so a missing or unreadable folder gives a
    // short or empty list and no exception. The list feeds only a suggestion, so that is enough.
    for (fs::directory_iterator entry(fs::u8path(host::ShippedBoardsFolder()), error), end;
         !error && entry != end; entry.increment(error))
        if (entry->path().extension() == ".json")
            names.push_back(entry->path().stem().u8string());
    // A directory is listed in no particular order; sorting keeps the suggestions the same from
    // one machine to another.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

std::string BoardFile(const std::string& name) {
    // A file the user can name directly wins over a shipped board of the same name, and a name
    // with a folder in it is never looked up among the shipped ones.
    if (IsFile(fs::u8path(name)) || HasFolder(name)) return name;
    const fs::path shipped = fs::u8path(host::ShippedBoardsFolder());
    // "it8707f" matches the first candidate, it8707f.json. "it8707f.json" misses it, since that
    // would be it8707f.json.json, and matches the second.
    for (const fs::path& candidate :
         {shipped / fs::u8path(name + ".json"), shipped / fs::u8path(name)})
        if (IsFile(candidate)) return candidate.u8string();
    // Returned unchanged when nothing is found, so that a later message can quote what the user
    // typed.
    return name;
}

std::string MissingBoardHint(const std::string& name) {
    // An existing file has some other trouble, for which a hint about names would mislead. The
    // other results start with "; " because they continue a message.
    if (IsFile(fs::u8path(name))) return "";
    const std::string folder = host::ShippedBoardsFolder();
    // stem drops the folder and the extension, so that "boards/it8707.json" is compared as
    // "it8707" with the shipped names, which have no extension either.
    const std::string near =
        DidYouMean(Nearest(fs::u8path(name).stem().u8string(), ShippedBoardNames()));
    return (HasFolder(name) ? "; the shipped boards are in " + folder +
                                  ", and --board takes one by its name"
                            : "; nor is it the name of a board shipped in " + folder) +
           (near.empty() ? "" : ": " + near);
}

// Reads to the end of `file` and leaves it open for the caller. Empty lines are skipped, so a file
// without queries gives an empty vector, which is not an error. Any failure drops the queries read
// before it.
std::optional<std::vector<std::string>> QueriesInFile(std::FILE* file, std::string& error) {
    std::vector<std::string> queries;
    std::string line;
    std::size_t number = 1, characters = 0;
    const auto fail = [&](const std::string& why) -> std::optional<std::vector<std::string>> {
        error = why;
        return std::nullopt;
    };
    // Ends the line read so far: the last one may lack its newline.
    const auto endLine = [&]() -> bool {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Checked before the number moves on, so that the caller's message names the line that
        // holds the NUL. A query travels as a C string, which a NUL would cut short.
        if (line.find('\0') != std::string::npos) return false;
        if (!line.empty()) queries.push_back(line);
        line.clear();
        characters = 0;
        ++number;
        return true;
    };
    const std::string nul = " holds a NUL byte, which no query can carry";
    char chunk[65536];
    std::size_t n;
    // A line may run over the end of a chunk, which is why `line`, `characters` and `number` live
    // outside the loop.
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        for (std::size_t i = 0; i < n; ++i) {
            if (chunk[i] == '\n') {
                if (!endLine()) return fail("line " + std::to_string(number) + nul);
                continue;
            }
            line += chunk[i];
            // A character begins at each byte that continues none, and none has more than
            // four (a byte that continues nothing is a character of its own when shown). A
            // \r one past the bound may still end the line.
            characters += (chunk[i] & 0xC0) != 0x80;
            const bool ending = chunk[i] == '\r' && characters == kLongestQuery + 1;
            // Tested at every byte, so an endless line is refused early and not gathered in
            // memory. The byte limit is there for input made of continuation bytes, which would
            // never raise `characters`; it leaves room for four bytes a character and the \r. A
            // character after the allowed \r fails, since `ending` no longer holds.
            if ((characters > kLongestQuery && !ending) || line.size() > 4 * kLongestQuery + 1)
                return fail("line " + std::to_string(number) + " is longer than " +
                            std::to_string(kLongestQuery) +
                            " characters, the most that a query may hold (the bound of a "
                            "Windows command line)");
        }
    }
    // fread returns 0 both at the end of the file and on an error, and only ferror tells them
    // apart. Without this a half-read file would pass for a whole one.
    if (std::ferror(file)) return fail(std::string("cannot be read: ") + std::strerror(errno));
    if (!line.empty() && !endLine()) return fail("line " + std::to_string(number) + nul);
    return queries;
}

// The key may stand anywhere in the query, and case counts. When a query holds several keys, the
// first in the order of quentar_dispatch_keys wins, not the first in the query.
const char* KeyOf(const std::string& query) {
    for (const char* key : quentar_dispatch_keys)
        if (query.find(key) != std::string::npos) return key;
    return nullptr;
}

const quentar_question* QuestionFor(const std::string& query) {
    for (const quentar_question& question : quentar_questions)
        if (query == question.query) return &question;
    return nullptr;
}

// Goes by the key that KeyOf picks and not by a plain search, so a question that holds two keys is
// listed under one of them only. KeyOf may be null and is tested before strcmp.
std::vector<const quentar_question*> QuestionsReaching(const char* key) {
    std::vector<const quentar_question*> reaching;
    for (const quentar_question& question : quentar_questions)
        if (KeyOf(question.query) && std::strcmp(KeyOf(question.query), key) == 0)
            reaching.push_back(&question);
    return reaching;
}

bool KeyAnswersAlone(const char* key) { return QuestionFor(key) != nullptr; }

namespace {

std::vector<std::string> QueriesOf(const std::vector<const quentar_question*>& questions) {
    std::vector<std::string> queries;
    for (const quentar_question* question : questions) queries.push_back(question->query);
    return queries;
}

// Changes ASCII letters only and does not depend on the locale, so the bytes of UTF-8 characters
// stay as they are.
std::string Uppercase(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return text;
}

// ": did you mean 'X'?", with "queries are case-sensitive" where case alone is wrong.
std::string Hint(const std::vector<std::string>& nearest, const std::string& query) {
    // Case is named as the cause only when there is a single candidate and it differs in nothing
    // else: "ite_it8707f" against "ITE_IT8707F" alone. With several candidates the plain
    // suggestion is given.
    if (nearest.size() == 1 && Uppercase(nearest[0]) == Uppercase(query))
        return "; queries are case-sensitive: " + DidYouMean(nearest);
    return nearest.empty() ? "" : "; " + DidYouMean(nearest);
}

}  // namespace

// Nothing is returned for a query that needs no warning. Otherwise the text depends on the key:
// none held, one that is a question by itself, or one that needs something named after it.
std::optional<std::string> QueryWarning(const std::string& query) {
    // A query that holds a question naming more than its key asks that question (and
    // perhaps others: "ITE_IT8705F ITE_IT8707F"); one that holds a key alone may be a near
    // miss of a question that names more.
    std::vector<std::string> questions;
    for (const quentar_question& question : quentar_questions) {
        if (query == question.query ||
            (*question.names && query.find(question.query) != std::string::npos))
            return std::nullopt;
        questions.push_back(question.query);
    }
    const std::string quoted = "'" + query + "'";
    const char* key = KeyOf(query);
    if (!key) {
        std::string hint = Hint(Nearest(query, questions), query);
        // A lower-case query with other text around it may be too far from every question for
        // Nearest. If its upper-case form holds a key, that form is suggested.
        if (hint.empty() && KeyOf(Uppercase(query)))
            hint = Hint({Uppercase(query)}, query);
        return quoted + " holds no dispatch key, so it can only answer 0" + hint +
               " (quentar --list shows what can be asked)";
    }
    if (KeyAnswersAlone(key)) {
        std::vector<std::string> namingMore;  // what a near miss may have meant
        for (const quentar_question& question : quentar_questions)
            if (*question.names) namingMore.push_back(question.query);
        const std::string hint = Hint(Nearest(query, namingMore), query);
        // The key can be asked alone, so extra text that resembles no longer question is let
        // through without a warning.
        if (hint.empty()) return std::nullopt;
        return quoted + " is no question of quentar --list: it asks what " + key + " asks" +
               hint;
    }
    const auto reaching = QuestionsReaching(key);
    return quoted + " is none of the questions of its key " + key + ", which needs a " +
           reaching.front()->names + ": " + Listed(QueriesOf(reaching));
}

std::vector<const quentar_question*> SurveyQuestions(const std::optional<std::string>& mainboard) {
    std::vector<const quentar_question*> asked;
    // Without a mainboard no monitor question gets through, and with one only that board's does,
    // because the procedure writes registers that are safe on that board alone. The order is that
    // of quentar_questions.
    for (const quentar_question& question : quentar_questions)
        if (question.kind != QUENTAR_MONITOR || (mainboard && *mainboard == question.mainboard))
            asked.push_back(&question);
    return asked;
}

// One name for each monitor question, in table order and without removing repeats. The option
// check, the help and the survey's choice all rest on these same strings.
std::vector<std::string> Mainboards() {
    std::vector<std::string> names;
    for (const quentar_question& question : quentar_questions)
        if (question.kind == QUENTAR_MONITOR) names.push_back(question.mainboard);
    return names;
}

namespace {
struct KindWords {
    quentar_kind kind;
    const char* title;
    const char* name;
};
constexpr KindWords kKindWords[] = {
    {QUENTAR_SUPER_IO, "Super I/O chips and their functions", "super_io"},
    {QUENTAR_CARD_READER, "Card readers", "card_reader"},
    {QUENTAR_STORAGE, "Storage controllers and their modes", "storage"},
    {QUENTAR_MONITOR, "Hardware monitor", "hardware_monitor"},
};
const KindWords& WordsFor(quentar_kind kind) {
    for (const KindWords& words : kKindWords)
        if (words.kind == kind) return words;
    // A kind without a row would be shown under the words of the first one, so a new quentar_kind
    // needs its own row above.
    return kKindWords[0];
}
}  // namespace

const char* KindTitle(quentar_kind kind) { return WordsFor(kind).title; }
const char* KindName(quentar_kind kind) { return WordsFor(kind).name; }

// The option rows, the key count and the names come from tables, but the paragraphs on ports,
// registers and exit statuses are plain text. Whoever changes a conversation or a status has to
// change them here by hand.
std::string HelpText() {
    const host::Platform& p = host::kPlatform;
    const std::string module = p.module;
    const bool hardware = host::HasHardwareBackend();
    std::string text =
        "usage: quentar [OPTIONS] QUERY...     ask each query\n"
        "       quentar [OPTIONS] --survey     ask every question, show what is present\n"
        "       quentar [OPTIONS] --keys       ask the " +
        std::to_string(std::size(quentar_dispatch_keys)) + " dispatch keys\n"
        "       quentar --list                 every query this tool knows, and its meaning\n"
        "\n"
        "Asks " + module + " the way a host program does whether a chip, a chip function or a\n"
        "controller mode is present, and prints each query with its answer, 1 or 0. A 0 is not\n"
        "an error: it also means that the query names nothing the module knows.\n"
        "\n";
    for (const OptionRow& row : kOptions) {
        if (row.flag == &Options::force && !hardware) continue;  // no library to force
        // Four blanks stand in for "-x, " where an option has no letter, so the long names start
        // in the same column.
        const std::string left = std::string("  ") +
                                 (row.letter ? std::string("-") + row.letter + ", " : "    ") +
                                 row.name +
                                 (row.placeholder ? std::string(" ") + row.placeholder : "");
        std::string first = kHelpIndent;
        // The option and its help share a line only if two blanks remain between them. "  -s,
        // --survey" takes 14 of the 24 columns and fits; "      --save-board FILE" takes 23, and
        // 23 + 2 is more than 24, so its help starts on the next line.
        if (Columns(left) + 2 > first.size())
            text += left + "\n";
        else
            first.replace(0, left.size(), left);
        // `first` is either the plain indent or the indent with the option written over its start.
        // Its length is the same both ways, so the help text begins in the same column.
        text += Paragraph(row.help, first, kHelpIndent, kHelpWidth);
        if (row.more) text += row.more();
    }
    // "--" has no row in kOptions, since Parse handles it itself, and so its help is written out
    // here.
    text +=
        "  --                    what follows is a query, even if it starts with -\n"
        "\n"
        "What each kind of query writes to the hardware (the tool itself writes nothing):\n"
        "  Loading " + module + " reads the identification of every PCI function of buses 0-2\n"
        "    (768 configuration reads) and writes nothing.\n"
        "  Super I/O chips and card readers (ITE_..., WINBOND_W83627GF..., WINBOND_W83L518D...):\n"
        "    the entry key to index port 0x2E (the card reader: 0x2E, then 0x4E): 0x87 0x87,\n"
        "    0x87 0x01 0x55 0x55 or 0x83 0x83; register numbers to the index port; a logical\n"
        "    device number into register 0x07; then the exit, 0x02 into register 0x02 or 0xAA\n"
        "    to the index port. It reads the data port 0x2F (0x4F). No other register is written.\n"
        "  Storage controller modes (ICH6R_ to W6GX_JMICRON_AHCI): one PCI configuration read\n"
        "    (offset 0x08) at a fixed place. Nothing is written.\n"
        "  What --survey and --json show beside the answers comes from the accesses of each\n"
        "    question and of the module's loading. For a storage place beyond bus 2 (03:00.0,\n"
        "    06:05.0) the tool itself reads the vendor and device (offset 0x00) once, and the\n"
        "    class code where the accesses could not be traced, through the PCI read of\n"
        "    " + std::string(p.library) + ", never a port. The Super I/O bytes shown are\n"
        "    those the questions read.\n"
        "  With --save-board the tool also reads, after the questions, the configuration space\n"
        "    of each PCI function that answered: " +
        std::string(hardware ? "from sysfs, as lspci -xxx reads it (the\n"
                               "    simulated PC's through its PCI read). "
                             : "through the simulated PC's PCI read.\n    ") +
        "Nothing is written.\n"
        "  Promise controllers (PROMISE_...): for each Promise function found at loading, a\n"
        "    configuration address written to 0xCF8 and a read of 0xCFE.";
    // The text above stops in the middle of a line, so both branches must end it, the one without
    // a hardware library with a bare newline. The sentence on status 3 further down is joined in
    // the same way.
    text += hardware ? " The Linux hardware\n"
                                "    library answers these from sysfs and never drives those "
                                "ports.\n"
                              : "\n";
    text +=
        "  Hardware monitor (WINBOND_W83791SD_<mainboard>): SMBus transactions on the host at\n"
        "    0xE800-0xE805 (T9D740: 0xE600-0xE608) that read register 0x58 of the device at\n"
        "    0x5E (Q7M: 0x5A). Around that read it either sets bits 0-1 of register 0x4E and\n"
        "    writes register 0x84 of the SMBus device at 0x5A, then gives 0x84 its byte back\n"
        "    and clears those bits (Q7M480, N3H570, T9D740, R2L650), or writes register 0xF2\n"
        "    of logical device 7 (Q7M, Q7M210) or 0xF5 of logical device 9 (R2L650-K) of the\n"
        "    Super I/O chip at 0x2E, and a fixed value after. Only safe on that mainboard.\n"
        "\n"
        "Exit status: 0 when every query was answered, whatever the answers; with --quiet, 0\n"
        "when every query answered 1 and 1 when some answered 0. 2 for a usage error, a bad\n"
        "board file, a module that cannot be loaded, or output or a --save-board FILE that\n"
        "cannot be written (after the answers).";
    text += hardware ? " 3 when\n"
                                "some answer is undetermined: the hardware library refused an "
                                "access it needed.\n"
                              : "\n";
    text +=
        "Output into a pipe whose reader has gone stops the tool at once and quietly, as\n"
        "SIGPIPE stops other tools: with status 141 where that signal does not stop it.\n";
    text += std::string("130 when interrupted (") +
            (std::string(p.name) == "win32" ? "Ctrl-C, Ctrl-Break"
                                            : "SIGINT, SIGTERM, SIGHUP, SIGQUIT") +
            "): the query under way first\n"
            "finishes its conversation, which gives back what it wrote, and what was answered\n"
            "until then is shown. A second interruption during a query is told so and waits.\n";
    return text;
}

}  // namespace tool
