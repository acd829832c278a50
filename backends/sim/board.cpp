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

}  // namespace

std::unique_ptr<Machine> LoadBoard(const std::string& json) {
    const Json doc = ParseDocument(json);
    board::Members(doc, "", {"name", "description", "superio", "smbus", "pci", "faults"});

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
    if (doc.contains("faults")) {
        const Json& list = doc["faults"];
        board::RequireArray(list, "faults");
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::string at = "faults[" + std::to_string(i) + "]";
            const std::string fault = board::String(list[i], at);
            if (fault == "reads_zero")
                s.readsZero = true;
            else if (fault == "no_hardware")
                s.noHardware = true;
            else
                board::Fail(at, "unknown fault " + board::Quoted(fault) + " (reads_zero, no_hardware)");
        }
    }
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
