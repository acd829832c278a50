// Board files: a JSON description of one machine. Each device kind reads its own member
// (superio, smbus, pci) with the helpers of board_members.cpp; this file reads the document
// and the rest.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include "backends/sim/model.h"

namespace sim {

namespace {

// No board needs more than a few levels; a deeper file is a mistake, and is refused before
// anything is built from it.
constexpr std::size_t kDeepestNesting = 16;

// A token the JSON reader quotes is cut to this many bytes.
constexpr std::size_t kLongestQuotedToken = 24;

// Where the text stops being JSON, as line and column (from 1, columns in characters), and
// what the JSON reader says of it, without the reader's own prefix ("[json.exception.
// parse_error.101] parse error at line 3, column 5: "), which names the library, not the
// file, and counts columns in bytes.
std::string SyntaxError(const std::string& text, const Json::parse_error& e) {
    // e.byte counts the bytes read, the failing one last; past the end when the text ended.
    const std::size_t failed = std::min<std::size_t>(e.byte ? e.byte - 1 : 0, text.size());
    std::size_t line = 1, lineStart = 0;
    for (std::size_t i = 0; i < failed; ++i)
        if (text[i] == '\n') ++line, lineStart = i + 1;
    std::size_t column = 1;
    for (std::size_t i = lineStart; i < failed; ++i) column += (text[i] & 0xC0) != 0x80;
    std::string what = e.what();
    const std::size_t prefix = what.find("parse error");
    const std::size_t colon = what.find(": ", prefix);
    if (prefix != std::string::npos && colon != std::string::npos) what.erase(0, colon + 2);
    // "last read: 'TOKEN'" quotes the whole token, which may be a string of any length.
    static const std::string kLastRead = "last read: '";
    const std::size_t token = what.find(kLastRead);
    const std::size_t end = what.rfind('\'');
    if (token != std::string::npos && end > token + kLastRead.size() + kLongestQuotedToken) {
        std::size_t cut = token + kLastRead.size() + kLongestQuotedToken;
        while ((what[cut] & 0xC0) == 0x80) --cut;  // not inside a character
        what.replace(cut, end - cut, "...");
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column) +
           ": not valid JSON: " + what;
}

// Parses the file, refusing what the object model would hide: a member given twice, of which
// the later would silently win. Errors name the place as the board loader does.
Json ParseDocument(const std::string& text) {
    struct Level {
        bool array = false;
        std::size_t elements = 0;  // arrays: how many have begun
        std::string key;           // objects: the member being read
        std::set<std::string> keys;
    };
    std::vector<Level> levels;
    const auto place = [&levels]() {
        std::string where;
        for (const Level& level : levels)
            where = level.array ? (where.empty() ? "top level" : where) + "[" +
                                      std::to_string(level.elements - 1) + "]"
                                : board::Member(where, level.key);
        return where;
    };
    const auto beginValue = [&levels]() {
        if (!levels.empty() && levels.back().array) ++levels.back().elements;
    };
    using Event = Json::parse_event_t;
    const Json::parser_callback_t check = [&](int, Event event, Json& parsed) {
        switch (event) {
        case Event::object_start:
        case Event::array_start:
            beginValue();
            if (levels.size() == kDeepestNesting)
                board::Fail(place(), "nested more than " + std::to_string(kDeepestNesting) +
                                         " levels deep");
            levels.emplace_back();
            levels.back().array = event == Event::array_start;
            break;
        case Event::key: {
            Level& object = levels.back();
            object.key = parsed.get<std::string>();
            if (!object.keys.insert(object.key).second)
                board::Fail(place(), "member given twice");
            break;
        }
        case Event::value:
            beginValue();
            break;
        case Event::object_end:
        case Event::array_end:
            levels.pop_back();
            break;
        }
        return true;
    };
    try {
        return Json::parse(text, check);
    } catch (const Json::parse_error& e) {
        throw BoardError(SyntaxError(text, e));
    }
}

std::uint16_t Reason(MachineState& s, const std::string& reason, const std::string& where) {
    for (std::size_t i = 0; i < s.refusalReasons.size(); ++i)
        if (s.refusalReasons[i] == reason) return std::uint16_t(i + 1);
    if (reason.empty()) board::Fail(where, "empty: a refusal says why");
    if (s.refusalReasons.size() == 0xFFFF) board::Fail(where, "more than 65535 reasons");
    s.refusalReasons.push_back(reason);
    return std::uint16_t(s.refusalReasons.size());
}

std::uint64_t Count(const Json& value, const std::string& where) {
    if (!value.is_number_unsigned())
        board::Fail(where, "expected a count such as 768, found " + board::Excerpt(value));
    return value.get<std::uint64_t>();
}

}  // namespace

// [ { "port": "0x2E", "reason": "..." }, { "pci": "00:1f.2", "from": "0x40", "reason": "..." },
//   { "pci": "*", "reason": "..." } ]
void ParseRefusals(const Json& value, const std::string& where, MachineState& s) {
    board::RequireArray(value, where);
    for (std::size_t i = 0; i < value.size(); ++i) {
        const std::string at = where + "[" + std::to_string(i) + "]";
        const Json& r = value[i];
        board::Members(r, at, {"port", "pci", "from", "reason"});
        if (r.contains("port") == r.contains("pci"))
            board::Fail(at, "a refusal names a port or a PCI function (\"pci\": \"00:1f.2\", or "
                            "\"*\" for every one)");
        if (!r.contains("reason")) board::Fail(at + ".reason", "missing");
        const std::uint16_t reason = Reason(s, board::String(r["reason"], at + ".reason"), at + ".reason");
        if (r.contains("port")) {
            if (r.contains("from")) board::Fail(at + ".from", "belongs to a PCI refusal");
            const auto port = std::uint16_t(board::Number(r["port"], at + ".port", 0xFFFF));
            if (!s.refusedPorts.emplace(port, reason).second)
                board::Fail(at + ".port", "port refused twice");
            continue;
        }
        PciRefusal refusal;
        refusal.reason = reason;
        if (r["pci"] == "*") {
            refusal.everyFunction = true;
            if (r.contains("from")) board::Fail(at + ".from", "belongs to a refusal of one function");
        } else {
            const PciLocation loc = ParsePciLocation(r["pci"], at + ".pci");
            refusal.bus = loc.bus;
            refusal.device = loc.device;
            refusal.function = loc.function;
            if (r.contains("from"))
                refusal.from = std::uint16_t(board::Number(r["from"], at + ".from", 0xFFF));
        }
        s.pciRefusals.push_back(refusal);
    }
}

// { "tool": "quentar", "version": "...", "date": "...", "dmi": { "board_name": "..." },
//   "attach": { "accesses": 768, "trace": "fnv1a64:..." },
//   "questions": [ { "query": "...", "answer": 1, "accesses": 14, "trace": "fnv1a64:..." } ],
//   "notes": [ "..." ] }
SavedRun ParseSavedRun(const Json& value, const std::string& where) {
    board::Members(value, where,
                   {"tool", "version", "date", "dmi", "attach", "questions", "notes"});
    SavedRun run;
    const auto text = [&](const char* name, std::string& into) {
        if (value.contains(name)) into = board::String(value[name], where + "." + name);
    };
    text("tool", run.tool);
    text("version", run.version);
    text("date", run.date);
    if (value.contains("dmi")) {
        const Json& dmi = value["dmi"];
        const std::string at = where + ".dmi";
        if (!dmi.is_object()) board::Fail(at, "expected an object of DMI names");
        for (const auto& item : dmi.items()) {
            bool known = false;
            for (const char* name : kSavedDmiNames) known = known || item.key() == name;
            if (!known)
                board::Fail(board::Member(at, item.key()),
                            "not a DMI name that a saved board holds (only names of the machine, "
                            "never a serial number)");
            run.dmi.emplace_back(item.key(),
                                 board::String(item.value(), board::Member(at, item.key())));
        }
    }
    if (value.contains("attach")) {
        const Json& attach = value["attach"];
        const std::string at = where + ".attach";
        board::Members(attach, at, {"accesses", "trace", "undetermined"});
        if (attach.contains("accesses")) run.attachAccesses = Count(attach["accesses"], at + ".accesses");
        if (attach.contains("trace")) run.attachTrace = board::String(attach["trace"], at + ".trace");
        if (attach.contains("undetermined"))
            run.attachUndetermined = board::String(attach["undetermined"], at + ".undetermined");
    }
    if (value.contains("questions")) {
        const Json& list = value["questions"];
        board::RequireArray(list, where + ".questions");
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::string at = where + ".questions[" + std::to_string(i) + "]";
            const Json& q = list[i];
            board::Members(q, at, {"query", "answer", "undetermined", "accesses", "trace"});
            SavedRun::Question question;
            if (!q.contains("query")) board::Fail(at + ".query", "missing");
            question.query = board::String(q["query"], at + ".query");
            if (q.contains("answer") == q.contains("undetermined"))
                board::Fail(at, "a question has an answer or is undetermined");
            if (q.contains("answer"))
                question.answer = int(board::Number(q["answer"], at + ".answer", 1));
            else
                question.undetermined = board::String(q["undetermined"], at + ".undetermined");
            if (q.contains("accesses")) question.accesses = Count(q["accesses"], at + ".accesses");
            if (q.contains("trace")) question.trace = board::String(q["trace"], at + ".trace");
            run.questions.push_back(std::move(question));
        }
    }
    if (value.contains("notes")) {
        const Json& notes = value["notes"];
        board::RequireArray(notes, where + ".notes");
        for (std::size_t i = 0; i < notes.size(); ++i)
            run.notes.push_back(board::String(notes[i], where + ".notes[" + std::to_string(i) + "]"));
    }
    return run;
}

std::unique_ptr<Machine> LoadBoard(const std::string& json) {
    const Json doc = ParseDocument(json);
    board::Members(doc, "", {"name", "description", "superio", "smbus", "pci", "faults",
                             "refused", "saved"});

    auto machine = std::make_unique<Machine>();
    MachineState& s = machine->State();
    s.name = doc.contains("name") ? board::String(doc["name"], "name") : "unnamed board";
    if (doc.contains("description"))
        s.description = board::String(doc["description"], "description");

    if (doc.contains("superio")) {
        const Json& list = doc["superio"];
        board::RequireArray(list, "superio");
        for (std::size_t i = 0; i < list.size(); ++i)
            s.chips.push_back(ParseSuperIoChip(list[i], "superio[" + std::to_string(i) + "]"));
    }
    if (doc.contains("smbus")) {
        const Json& list = doc["smbus"];
        board::RequireArray(list, "smbus");
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::string at = "smbus[" + std::to_string(i) + "]";
            auto host = ParseSmbusHost(list[i], at);
            if (!host) continue;
            for (const auto& other : s.smbusHosts)
                if (host->Base() < other->Base() + 16 && other->Base() < host->Base() + 16)
                    board::Fail(at + ".base", "overlaps another SMBus host");
            s.smbusHosts.push_back(std::move(host));
        }
    }
    if (doc.contains("pci")) ParsePciFunctions(doc["pci"], "pci", s.pci);
    if (doc.contains("faults"))
        board::Flags(doc["faults"], "faults", "fault",
                     {{"reads_zero", &s.readsZero}, {"no_hardware", &s.noHardware}});
    if (doc.contains("refused")) ParseRefusals(doc["refused"], "refused", s);
    if (doc.contains("saved")) s.saved = ParseSavedRun(doc["saved"], "saved");
    return machine;
}

// `path` is UTF-8 on every platform; on Windows it is opened by its UTF-16 name, so that a
// path outside the ANSI code page is found.
std::unique_ptr<Machine> LoadBoardFile(const std::string& path) {
    const std::string named = "board file '" + path + "': ";
#if defined(_WIN32)
    std::FILE* file = _wfopen(std::filesystem::u8path(path).c_str(), L"rb");
#else
    std::FILE* file = std::fopen(path.c_str(), "rb");
#endif
    if (!file) throw BoardError(named + "cannot be opened (" + std::strerror(errno) + ")");
    std::string text;
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, n);
    const bool failed = std::ferror(file);
    const int error = errno;
    std::fclose(file);
    if (failed) throw BoardError(named + "cannot be read (" + std::strerror(error) + ")");
    try {
        return LoadBoard(text);
    } catch (const BoardError& e) {
        throw BoardError(named + e.what());
    }
}

std::unique_ptr<Machine> ReferenceBoard() { return LoadBoard(ReferenceBoardJson()); }

}  // namespace sim
