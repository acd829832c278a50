// Options, the questions and the survey's order, and the help text.
#include "tools/core.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "tools/host.h"

namespace tool {

namespace {

bool IsOption(const std::string& argument) { return argument.size() > 1 && argument[0] == '-'; }

struct FlagOption {
    const char* name;
    bool Options::*field;
};
constexpr FlagOption kFlags[] = {
    {"--trace", &Options::trace},
    {"--json", &Options::json},
    {"--quiet", &Options::quiet},
    {"--force", &Options::force},
};

struct ModeOption {
    const char* name;
    Mode mode;
};
constexpr ModeOption kModes[] = {
    {"--keys", Mode::Keys},       {"--survey", Mode::Survey},
    {"--list", Mode::List},       {"--list-backends", Mode::Backends},
    {"--help", Mode::Help},       {"-h", Mode::Help},
    {"--version", Mode::Version},
};

// Options that take a value, what the value is called in messages, and where it is kept
// (--from adds a source instead).
struct ValueOption {
    const char* name;
    const char* value;
    std::optional<std::string> Options::*field;
};
constexpr ValueOption kValueOptions[] = {
    {"--board", "a board FILE", &Options::board},
    {"--mainboard", "a mainboard NAME", &Options::mainboard},
    {"--backend", "a backend NAME", &Options::backend},
    {"--timeout", "a number of SECONDS", &Options::timeout},
    {"--from", "a FILE of queries (or - for standard input)", nullptr},
};

const char* ModeName(Mode mode) {
    for (const ModeOption& option : kModes)
        if (option.mode == mode) return option.name;
    return "";
}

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

// What --backend allows beside it.
std::optional<std::string> BackendConflict(const Options& o) {
    const host::BackendEntry* backend = FindBackend(*o.backend);
    if (!backend)
        return "unknown backend '" + *o.backend + "' (" + Listed(BackendNames()) +
               "; quentar --list-backends)";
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
    if (OnWindows())
        return std::string("--timeout is an option of the Linux tool: QUENTAR.dll waits for the "
                           "SMBus event and polls the SMBus host without a limit, as its Windows "
                           "hosts expect");
    const std::size_t point = value.find('.');
    const auto digits = [&value](std::size_t from, std::size_t to) {
        return from < to && value.find_first_not_of("0123456789", from) >= to;
    };
    const bool number = point == std::string::npos
                            ? digits(0, value.size())
                            : digits(0, point) && digits(point + 1, value.size());
    if (!number || std::strtod(value.c_str(), nullptr) <= 0 ||
        std::strtod(value.c_str(), nullptr) > kLongestTimeout)
        return "--timeout needs a number of SECONDS above 0 and at most " +
               std::to_string(int(kLongestTimeout)) + " (a day), such as 30 or 2.5, not '" +
               value + "'";
    return std::nullopt;
}

// What each option allows beside it, past the general rules; checked once all are read.
std::optional<std::string> Conflict(const Options& o) {
    if (o.mode != Mode::Queries && !o.sources.empty())
        return std::string(ModeName(o.mode)) + " takes no QUERY and no --from";
    if (o.mode == Mode::Queries && o.sources.empty())
        return std::string("nothing to ask: give a QUERY, --from FILE, --keys, --survey or --list");
    if (o.mainboard && o.mode != Mode::Survey) return std::string("--mainboard goes with --survey");
    if (o.mainboard) {
        bool known = false;
        for (const std::string& name : Mainboards()) known = known || name == *o.mainboard;
        if (!known)
            return "unknown mainboard '" + *o.mainboard + "' (" + Listed(Mainboards()) + ")";
    }
    if (o.quiet && (o.json || o.trace))
        return std::string("--quiet prints nothing: it cannot go with --json or --trace");
    if (o.quiet && o.mode != Mode::Queries && o.mode != Mode::Keys)
        return std::string("--quiet goes with queries and --keys");
    if (o.timeout)
        if (const auto problem = TimeoutProblem(*o.timeout)) return problem;
    if (o.mode == Mode::Version && (o.trace || o.json || o.force || o.timeout))
        return std::string("--version takes --board and --backend alone");
    if (o.mode == Mode::List && (o.trace || o.force || o.board || o.backend || o.timeout))
        return std::string("--list asks nothing: it takes --json alone");
    if (o.mode == Mode::Backends &&
        (o.trace || o.json || o.force || o.board || o.backend || o.timeout))
        return std::string("--list-backends takes no other option");
    if (o.force && !host::HasHardwareBackend())
        return std::string("--force is an option of the Linux tool, whose hardware library can "
                           "leave ports to a kernel driver");
    if (o.force && o.board)
        return std::string("--force is for the hardware library, and --board asks the "
                           "simulated PC");
    if (o.backend) return BackendConflict(o);
    return std::nullopt;
}

}  // namespace

std::optional<Options> ParseOptions(const std::vector<std::string>& arguments,
                                    std::string& error) {
    Options o;
    bool modeGiven = false;
    bool optionsEnded = false;
    const auto fail = [&error](const std::string& why) -> std::optional<Options> {
        error = why;
        return std::nullopt;
    };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (optionsEnded || !IsOption(argument)) {
            if (argument.empty())
                return fail("an empty query holds no dispatch key: it could only answer 0");
            o.sources.push_back({false, argument});
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        // --name=value is the same as --name value.
        const std::size_t equals = argument.rfind("--", 0) == 0 ? argument.find('=') : std::string::npos;
        const std::string name = argument.substr(0, equals);
        const ValueOption* valued = nullptr;
        for (const ValueOption& option : kValueOptions)
            if (name == option.name) valued = &option;
        if (valued) {
            std::string value;
            if (equals != std::string::npos) {
                value = argument.substr(equals + 1);
            } else {
                if (i + 1 == arguments.size()) return fail(name + " needs " + valued->value);
                value = arguments[++i];
                if (IsOption(value) && !(name == "--from" && value == "-"))
                    return fail(name + " needs " + valued->value + ", not the option " + value);
            }
            if (value.empty()) return fail(name + " needs " + valued->value + ", not an empty one");
            if (!valued->field) {
                o.sources.push_back({true, value});
                continue;
            }
            std::optional<std::string>& field = o.*valued->field;
            if (field) return fail(name + " is given twice");
            field = value;
            continue;
        }
        if (equals != std::string::npos) return fail(name + " takes no value");
        bool known = false;
        for (const FlagOption& flag : kFlags) {
            if (name != flag.name) continue;
            o.*flag.field = true;
            known = true;
        }
        for (const ModeOption& mode : kModes) {
            if (name != mode.name) continue;
            if (modeGiven && o.mode != mode.mode)
                return fail(std::string(ModeName(o.mode)) + " and " + mode.name +
                            " cannot go together");
            o.mode = mode.mode;
            modeGiven = known = true;
        }
        if (!known) return fail("unknown option " + argument + " (to ask it as a query: -- " +
                                argument + ")");
    }
    if (o.mode == Mode::Help) return o;
    if (const auto conflict = Conflict(o)) return fail(*conflict);
    return o;
}

const host::BackendEntry& ChosenBackend(const Options& options) {
    if (options.backend) return *FindBackend(*options.backend);
    if (options.board)
        for (const host::BackendEntry& backend : host::kBackends)
            if (backend.simulated) return backend;
    return host::DefaultBackend();
}

std::string BackendLines(const char* indent) {
    std::size_t width = 0;
    for (const host::BackendEntry& backend : host::kBackends)
        width = std::max(width, Columns(backend.name));
    std::string text;
    for (const host::BackendEntry& backend : host::kBackends)
        text += indent + std::string(backend.name) +
                std::string(width - Columns(backend.name) + 2, ' ') + backend.help + "\n";
    return text;
}

std::optional<std::vector<std::string>> QueriesInFile(const std::string& text,
                                                      std::string& error) {
    std::vector<std::string> queries;
    std::size_t start = 0, number = 1;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find('\0') != std::string::npos) {
            error = "line " + std::to_string(number) + " holds a NUL byte, which no query can carry";
            return std::nullopt;
        }
        if (!line.empty()) queries.push_back(line);
        start = end + 1;
        ++number;
    }
    return queries;
}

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

std::vector<const quentar_question*> QuestionsReaching(const char* key) {
    std::vector<const quentar_question*> reaching;
    for (const quentar_question& question : quentar_questions)
        if (KeyOf(question.query) && std::strcmp(KeyOf(question.query), key) == 0)
            reaching.push_back(&question);
    return reaching;
}

bool KeyAnswersAlone(const char* key) { return QuestionFor(key) != nullptr; }

std::vector<const quentar_question*> SurveyQuestions(const std::optional<std::string>& mainboard) {
    std::vector<const quentar_question*> asked;
    for (const quentar_question& question : quentar_questions)
        if (question.kind != QUENTAR_MONITOR || (mainboard && *mainboard == question.mainboard))
            asked.push_back(&question);
    return asked;
}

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
    return kKindWords[0];
}
}  // namespace

const char* KindTitle(quentar_kind kind) { return WordsFor(kind).title; }
const char* KindName(quentar_kind kind) { return WordsFor(kind).name; }

std::size_t Columns(const std::string& text) {
    std::size_t columns = 0;
    for (unsigned char c : text) columns += (c & 0xC0) != 0x80;  // not a continuation byte
    return columns;
}

std::string Listed(const std::vector<std::string>& words, const char* last) {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i)
        text += (i == 0 ? "" : i + 1 == words.size() ? last : ", ") + words[i];
    return text;
}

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
        "\n"
        "  --survey          ask every question of quentar --list; the hardware monitor only\n"
        "                    with --mainboard\n"
        "  --mainboard NAME  with --survey: also ask the hardware monitor the way the\n"
        "                    mainboard NAME reaches it; its procedure writes registers that\n"
        "                    are only safe on that board. NAME is one of:\n"
        "                    " + Listed(Mainboards()) + "\n"
        "  --keys            ask the dispatch keys; a key that needs a model, a function or a\n"
        "                    board to answer 1 is marked\n"
        "  --list            every query this tool knows, its meaning and its dispatch key\n"
        "  --from FILE       also ask the queries in FILE, one a line (- reads standard input),\n"
        "                    for queries too long or too many for a command line\n";
    text +=
        "  --backend NAME    the library that answers: without it the first of these, with\n"
        "                    --board the simulated PC\n" +
        BackendLines("    ") +
        "  --list-backends   these backends, one a line, the default first\n";
    text += host::DefaultBackend().simulated
                ? "  --board FILE      the machine that the simulated " + std::string(p.library) +
                      " plays (a board\n"
                      "                    file); without it, the built-in reference board\n"
                : "  --board FILE      ask the simulated PC playing the board FILE instead of\n"
                  "                    this machine's hardware\n";
    text +=
        "  --trace           print each query's accesses to the hardware under its answer\n"
        "  --json            print one JSON document (docs/quentar-output.schema.json)\n"
        "  --quiet           print nothing; the exit status tells the answers\n";
    if (hardware)
        text +=
            "  --force           let the hardware library drive ports that a kernel driver has\n"
            "                    claimed (/proc/ioports); the driver may then misbehave\n";
    text += OnWindows()
                ? "  --timeout         is the Linux tool's: " + module +
                      " waits for the SMBus event and polls\n"
                      "                    the SMBus host without a limit, as its Windows hosts "
                      "expect\n"
                : "  --timeout SECONDS stop waiting in a query after SECONDS (default 30): the\n"
                  "                    query still finishes its conversation, which gives back "
                  "what\n"
                  "                    it wrote, and its answer is undetermined\n";
    text +=
        "  --version         the version, and which backend answers\n"
        "  --help            this text\n"
        "  --                what follows is a query, even if it starts with -\n"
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
        "  Promise controllers (PROMISE_...): for each Promise function found at loading, a\n"
        "    configuration address written to 0xCF8 and a read of 0xCFE.";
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
        "board file, a module that cannot be loaded or output that cannot be written.";
    text += hardware ? " 3 when\n"
                                "some answer is undetermined: the hardware library refused an "
                                "access it needed.\n"
                              : "\n";
    text += std::string("130 when interrupted (") +
            (std::string(p.name) == "win32" ? "Ctrl-C, Ctrl-Break"
                                            : "SIGINT, SIGTERM, SIGHUP, SIGQUIT") +
            "): the query under way first\n"
            "finishes its conversation, which gives back what it wrote, and what was answered\n"
            "until then is shown. A second interruption during a query is told so and waits.\n";
    return text;
}

}  // namespace tool
