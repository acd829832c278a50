// --save-board: the run's record, each answering function's configuration space, and the file.
#include "tools/save_board.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>

#include "backends/trace_line.h"
#include "tools/host.h"

namespace tool {

namespace {

// The lengths of configuration space a board holds, longest first: the extended space, the
// header, and the part of the header that the kernel shows every user.
constexpr std::size_t kSpaceLengths[] = {4096, 256, 64};
// Counted in registers of four bytes: 64 of them make the 256-byte header, the second length
// above.
constexpr std::size_t kHeaderDwords = 64;

// Bus, device and function in one number, the bus highest, so numeric order is order by bus, then
// device, then function. 00:1f.2 becomes 31 * 8 + 2 = 250.
std::uint32_t Number(PciPlace p) { return std::uint32_t(p.bus) << 8 | p.device << 3 | p.function; }

// The reverse of Number: 250 gives device 31 and function 2. The masks drop the bits of the fields
// above.
PciPlace PlaceOf(std::uint32_t number) {
    return {std::uint8_t(number >> 8), std::uint8_t(number >> 3 & 0x1F), std::uint8_t(number & 7)};
}

// Configuration reads in these lines that something answered, by where they read.
void AddAnswering(const std::vector<std::string>& lines, std::set<std::uint32_t>& places) {
    for (const std::string& line : lines) {
        // A line that does not parse is skipped. A value of all ones is what a read returns where
        // no function answers, so it does not count, nor does a refused read.
        const auto access = trace_line::Parse(line);
        if (access && access->op == trace_line::Op::PciCfgRead && access->refused.empty() &&
            access->value != 0xFFFFFFFFu)
            places.insert(Number({access->bus, access->device, access->function}));
    }
}

// A path as the user's shell takes it back: quoted where it holds more than letters, digits
// and . / _ - : (and \ on Windows, whose command line quotes with double quotes).
std::string ShellWord(const std::string& word) {
    const bool windows = std::string(host::kPlatform.name) == "win32";
    const std::string plain = std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                          "0123456789./_-:") + (windows ? "\\" : "");
    // An empty word is quoted as well, since left bare it would vanish from the command.
    if (!word.empty() && word.find_first_not_of(plain) == std::string::npos) return word;
    if (windows) return "\"" + word + "\"";
    std::string quoted = "'";
    // Nothing can be escaped inside single quotes, so a quote in the word closes them, adds an
    // escaped quote and opens them again: it's becomes 'it'\''s'.
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

// Collects from the attach trace, the questions' traces and the tool's own reads. The set drops
// repeats and sorts, so the places come out in bus order whatever the order of the reads.
std::vector<PciPlace> AnsweringFunctions(const Report& report) {
    std::set<std::uint32_t> places;
    AddAnswering(report.attachTrace, places);
    for (const Answer& answer : report.answers) {
        AddAnswering(answer.trace, places);
        if (answer.evidence) AddAnswering(answer.evidence->toolTrace, places);
    }
    std::vector<PciPlace> found;
    for (std::uint32_t number : places) found.push_back(PlaceOf(number));
    return found;
}

// Reads up to 4096 bytes of a function in PCI domain 0000. A shorter result is not an error here;
// ConfigSpaces decides whether it is enough. `why` is set only when nothing is returned.
std::optional<std::vector<std::uint8_t>> ReadSysfsConfig(PciPlace place, std::string& why) {
    const std::string path =
        SysfsFolder() + "/bus/pci/devices/0000:" + PlaceText(place) + "/config";
    std::FILE* file = host::OpenFile(path, "rb");
    if (!file) {
        why = path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(kSpaceLengths[0]);
    const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
    // Taken before fclose, which may change errno.
    const int error = std::ferror(file) ? errno : 0;
    std::fclose(file);
    if (error && !got) {  // else what could be read before it
        why = path + ": " + std::strerror(error);
        return std::nullopt;
    }
    bytes.resize(got);
    return bytes;
}

// `read` takes the number of a register, not a byte offset. The first one that cannot be read ends
// the loop, so the result has no gaps and its length is a multiple of four.
std::vector<std::uint8_t> ReadConfigByDwords(
    const std::function<std::optional<std::uint32_t>(std::uint8_t reg)>& read) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t reg = 0; reg < kHeaderDwords; ++reg) {
        const auto dword = read(std::uint8_t(reg));
        if (!dword) break;
        // Lowest byte first, as configuration space is laid out: 0x29228086 becomes 86 80 22 29.
        for (int i = 0; i < 4; ++i) bytes.push_back(std::uint8_t(*dword >> (8 * i)));
    }
    return bytes;
}

std::vector<sim::ConfigSpace> ConfigSpaces(const std::vector<PciPlace>& places,
                                           const ConfigReader& read,
                                           std::vector<std::string>& notes) {
    std::vector<sim::ConfigSpace> spaces;
    for (const PciPlace& place : places) {
        std::string why;
        auto bytes = read(place, why);
        std::size_t kept = 0;
        // The lengths run from longest to shortest, so the first that fits is the most that can be
        // kept: 300 bytes are cut to 256, 100 to 64, and 40 fit none.
        for (std::size_t length : kSpaceLengths)
            if (bytes && bytes->size() >= length) {
                kept = length;
                break;
            }
        // A place without a usable length costs a note, not the whole board; the loop goes on with
        // the next.
        if (!kept) {
            notes.push_back(PlaceText(place) + ": " +
                            (bytes ? "only " + std::to_string(bytes->size()) +
                                         " bytes of its configuration space could be read"
                                   : "its configuration space could not be read (" +
                                         sim::PublicReason(why) + ")") +
                            ", so the board holds what the questions read of it");
            continue;
        }
        bytes->resize(kept);
        spaces.push_back({place.bus, place.device, place.function, std::move(*bytes)});
    }
    return spaces;
}

sim::Observation Observed(const Report& report, const std::vector<Answer>& closing,
                          std::vector<sim::ConfigSpace> spaces,
                          const std::optional<MachineNames>& dmi, const std::string& date) {
    sim::Observation seen;
    seen.version = QUENTAR_VERSION;
    seen.date = date;
    // Only the names in kSavedDmiNames go into the record; any other attribute of the machine is
    // dropped.
    if (dmi)
        for (const auto& [name, value] : dmi->attributes)
            for (const char* kept : sim::kSavedDmiNames)
                if (name == kept) seen.dmi.push_back({name, value});
    seen.attachTrace = report.attachTrace;
    seen.attachRefused = report.attachRefused;
    seen.attachReason = report.attachReason;
    // The run's own answers first, then the closing ones, so the record keeps them in the order
    // asked. Going through pointers avoids copying both lists.
    for (const auto* asked : {&report.answers, &closing})
        for (const Answer& a : *asked)
            seen.questions.push_back({a.query, a.answer, a.refused, a.reason, a.trace});
    seen.configSpaces = std::move(spaces);
    return seen;
}

// The date in UTC, so it does not depend on the machine's time zone. If the time cannot be
// converted, the result is an empty string.
std::string Today() {
    const std::time_t now = std::time(nullptr);
    char text[16] = "";
    if (const std::tm* utc = std::gmtime(&now)) std::strftime(text, sizeof text, "%Y-%m-%d", utc);
    return text;
}

// Returns nothing on success and the message on failure. `replaced` is set in either case.
std::optional<std::string> WriteBoardFile(const std::string& path, const std::string& json,
                                          bool& replaced) {
    std::error_code error;
    // Has to come before the open, because "wb" creates the file and it would then always exist.
    // With the error code passed in, a failed check gives false instead of throwing.
    replaced = std::filesystem::exists(std::filesystem::u8path(path), error);
    std::FILE* file = host::OpenFile(path, "wb");
    const auto failure = [&path](int number) {
        return "cannot save the board in '" + path + "': " + std::strerror(number);
    };
    if (!file) return failure(errno);
    // The flush brings out a write error, such as a full disk, while its errno can still be
    // reported.
    bool written = std::fwrite(json.data(), 1, json.size(), file) == json.size() &&
                   std::fflush(file) == 0;
    int number = errno;
    // The file is closed whether or not the write worked, but a failed close is reported only if
    // nothing failed before it, so the first error is the one shown.
    if (std::fclose(file) != 0 && written) {
        written = false;
        number = errno;
    }
    if (!written) return failure(number);
    return std::nullopt;
}

std::string ReplayCommand(const Report& report, const std::string& file) {
    std::string command = "quentar --board " + ShellWord(file);
    if (report.mode == Mode::Survey)
        return command + " --survey" +
               (report.mainboard ? " --mainboard " + *report.mainboard : "");
    if (report.mode == Mode::Keys) return command + " --keys";
    // The queries themselves are not repeated; the result is a phrase with a closing comma, made
    // to stand inside a sentence.
    return command + ", with the same queries,";
}

}  // namespace tool
