// Text and JSON output of the quentar tool.
#include "tools/report.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "tools/pci_names.h"

namespace tool {

namespace {

using Json = nlohmann::ordered_json;

// A --keys mark names the queries a key needs, when they are this few.
constexpr std::size_t kQueriesNamedInAMark = 4;

// The order in which ListText prints its groups. A survey does not use it: SurveyKinds takes its
// order from the shared list of questions. A kind left out here would drop its queries from the
// listing.
constexpr quentar_kind kKinds[] = {QUENTAR_SUPER_IO, QUENTAR_CARD_READER, QUENTAR_STORAGE,
                                   QUENTAR_MONITOR};

// Widths are counted by Columns, not in bytes. Text at or over the width comes back whole and is
// never cut, so a long entry pushes its line out: "ab" at width 5 gains three spaces, "abcdef"
// none.
std::string Padded(const std::string& text, std::size_t width) {
    const std::size_t columns = Columns(text);
    return columns >= width ? text : text + std::string(width - columns, ' ');
}

// Prose for a reader: broken between words into lines of at most 88 columns (a narrower
// terminal's width), the first indented by `indent`, the others by `rest` (the same unless
// given).
std::string Wrapped(const std::string& text, const std::string& indent,
                    std::optional<std::string> rest = std::nullopt) {
    // 88 is both the upper limit and the value for an unknown width: a terminal of 120 columns
    // still gets 88, one of 60 gets 60.
    const std::size_t kLine = std::min<std::size_t>(88, host::TerminalWidth().value_or(88));
    std::string out, line;
    std::string lead = indent;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(start, end - start);
        // The line is measured as it would be with the word added, indent included. An empty line
        // never breaks, so a word wider than the limit gets a line of its own, uncut, and the loop
        // always moves on.
        if (!line.empty() && Columns(lead + line + " " + word) > kLine) {
            out += lead + line + "\n";
            line.clear();
            // From the first break on, the later lines use `rest`; without it they keep the first
            // indent.
            lead = rest.value_or(indent);
        }
        line += (line.empty() ? "" : " ") + word;
        start = end + 1;
    }
    // Empty text gives an empty string, not a blank line; otherwise the result ends in a newline,
    // so callers can append pieces directly.
    return line.empty() ? out : out + lead + line + "\n";
}

// A line of evidence under the answers, its continuation lines indented further.
std::string EvidenceLine(const std::string& text) { return Wrapped(text, "    ", "      "); }

std::vector<std::string> QueriesOf(const std::vector<const quentar_question*>& questions) {
    std::vector<std::string> queries;
    for (const quentar_question* question : questions) queries.push_back(question->query);
    return queries;
}

// A dispatch key that cannot answer 1 alone: what it needs, and the questions that name it.
struct Needs {
    std::string what;
    // The queries of the questions that reach the key, as a user would type them.
    std::vector<std::string> ask;
};
// Nothing comes back for a null key, for a key that answers alone, and for a key that no question
// in the shared list reaches. Callers can therefore pass an answer's key unchecked.
std::optional<Needs> NeedsOf(const char* key) {
    if (!key || KeyAnswersAlone(key)) return std::nullopt;
    const auto reaching = QuestionsReaching(key);
    if (reaching.empty()) return std::nullopt;
    // The first question that reaches the key supplies the wording for `what`; `ask` holds the
    // queries of them all.
    return Needs{reaching.front()->names, QueriesOf(reaching)};
}

// Used by both the text survey and the JSON "not_asked" entry, so the two give the same reason and
// the same list of boards.
std::string NotAskedWhy() {
    return "each mainboard reaches its hardware monitor its own way, writing registers that "
           "are only safe on that board; name yours with --mainboard (" +
           Listed(Mainboards()) + ")";
}

// A trace line as the hardware-access library writes it ("out  0x002e 0x87", "pci  00:1f.2
// r2 0x01040000", a refused access followed by "  refused: REASON"), taken apart. A line of
// another shape keeps its text alone.
Json TraceItem(const std::string& line) {
    // The whole line goes in first, so a line that matches neither pattern below still yields an
    // item with its text.
    Json item{{"text", line}};
    static const std::string kRefused = "  refused: ";
    const std::size_t refused = line.find(kRefused);
    // Without the marker `refused` is npos, and substr then takes the whole line. With it, the
    // reason is cut off first, since the patterns below accept nothing after the value.
    const std::string access = line.substr(0, refused);
    // Seven characters and the terminating null, which is why the pattern below reads the word
    // with %7s.
    char op[8] = "";
    unsigned a = 0, b = 0, c = 0, r = 0, value = 0;
    char tail = 0;
    // The final %c catches anything after the value: a sixth conversion makes the count 6 and the
    // match fails. A blank in the pattern takes any run of blanks. "pci  00:1f.2 r2 0x01040000"
    // gives bus 0, device 31, function 2, register 2 and value 17039360.
    if (std::sscanf(access.c_str(), "pci %2x:%2x.%1x r%u 0x%x%c", &a, &b, &c, &r, &value,
                    &tail) == 5) {
        item["op"] = "pci";
        item["bus"] = a;
        item["device"] = b;
        item["function"] = c;
        item["register"] = r;
        item["value"] = value;
    } else if (std::sscanf(access.c_str(), "%7s 0x%x 0x%x%c", op, &a, &value, &tail) == 3 &&
               (!std::strcmp(op, "in") || !std::strcmp(op, "inw") || !std::strcmp(op, "out") ||
                !std::strcmp(op, "outd"))) {
        // The word is checked against the four known accesses before it is stored. "out  0x002e
        // 0x87" gives op "out", port 46 and value 135, numbers in JSON and not hex text.
        item["op"] = op;
        item["port"] = a;
        item["value"] = value;
    }
    // Added whether or not the access was recognised, so a refused access can carry its op and
    // numbers as well as the reason.
    if (refused != std::string::npos) item["refused"] = line.substr(refused + kRefused.size());
    return item;
}

Json TraceJson(const std::vector<std::string>& lines) {
    // Begun as an array because a default Json is null: an empty trace must come out as [].
    Json items = Json::array();
    for (const std::string& line : lines) items.push_back(TraceItem(line));
    return items;
}

Json ToolJson() {
    return {{"name", "quentar"}, {"version", QUENTAR_VERSION}, {"platform", host::kPlatform.name}};
}

Json QuestionJson(const quentar_question& question) {
    Json item{{"query", question.query},
              {"key", KeyOf(question.query)},
              {"kind", KindName(question.kind)},
              {"names", question.names},
              {"meaning", question.meaning}};
    // Present only for a question tied to a mainboard; for the others the member is missing, not
    // null.
    if (question.mainboard) item["mainboard"] = question.mainboard;
    return item;
}

// An absent text becomes JSON null, so the member stays in the object and a reader can tell "not
// known" from "not reported".
Json Optional(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }

// Built in two steps: the members up to "not_read" describe the attempt to read the place, the
// later ones describe what answered and are added only when something did.
Json PciSeenJson(const PciSeen& seen, const StorageProbe& probe) {
    Json item{{"at", PlaceText(seen.place)},
              {"bus", seen.place.bus},
              {"device", seen.place.device},
              {"function", seen.place.function},
              {"tested_bits", probe.subclassBits},
              {"class_register", seen.classRegister ? Json(*seen.classRegister) : Json()},
              {"read_by", seen.classByTool ? "tool" : "question"},
              {"present", seen.Present()}};
    if (!seen.notRead.empty()) item["not_read"] = seen.notRead;
    // With nothing there, the register holds no class or ids to take apart, and the dereference of
    // classRegister below must not be reached.
    if (!seen.Present()) return item;
    const ClassWords words = ClassWordsOf(seen.ClassCode());
    item["class_code"] = seen.ClassCode();
    // The low byte of the class register is the revision, the three bytes above it the class code:
    // 0x01060103 has revision 3.
    item["revision"] = *seen.classRegister & 0xFF;
    item["class"] = {{"base", words.base},
                     {"sub", words.sub.empty() ? Json() : Json(words.sub)},
                     {"interface", words.interface.empty() ? Json() : Json(words.interface)}};
    item["storage_controller"] = seen.Storage();
    // Null unless the id register was read. The vendor is its low half and the device its high
    // half: 0x29228086 gives vendor 0x8086 and device 0x2922.
    item["ids"] = Json();
    if (seen.idRegister)
        item["ids"] = {{"vendor", *seen.idRegister & 0xFFFF},
                       {"device", *seen.idRegister >> 16},
                       {"read_by", seen.idsByTool ? "tool" : "load"},
                       {"vendor_name", Optional(seen.vendorName)},
                       {"device_name", Optional(seen.deviceName)}};
    return item;
}

// The caller must have checked that the answer holds evidence. Where that evidence has a PCI
// place, the answer's key must also have a storage probe, since both are dereferenced without a
// test.
Json EvidenceJson(const Answer& answer, bool traced) {
    const Evidence& evidence = *answer.evidence;
    Json item = Json::object();
    if (evidence.pci) item["pci"] = PciSeenJson(*evidence.pci, *StorageProbeOf(answer.key));
    // Written even when no reading was made: an empty "superio" array says that the question could
    // identify a chip and met none, while a missing one says that it does not identify chips.
    if (evidence.identifies) {
        Json readings = Json::array();
        for (const SuperIoReading& reading : evidence.superio) {
            Json ids = Json::array();
            for (const auto& [reg, value] : reading.ids)
                ids.push_back({{"register", reg}, {"value", value}});
            readings.push_back({{"port", reading.port},
                                {"key", reading.key},
                                {"ids", ids},
                                {"text", ReadingText(reading, answer.key)}});
        }
        item["superio"] = readings;
    }
    // These are the tool's own reads, kept apart from the question's trace so that the two are not
    // mistaken for each other.
    if (traced && !evidence.toolTrace.empty()) item["tool_trace"] = TraceJson(evidence.toolTrace);
    return item;
}

const char* RunName(Mode mode) {
    return mode == Mode::Keys ? "keys" : mode == Mode::Survey ? "survey" : "queries";
}

}  // namespace

std::string BackendWords(const host::Backend& backend, const std::optional<Board>& board) {
    // For real hardware the board is ignored, as only a simulated PC plays one.
    if (!backend.simulated) return "this machine's hardware, through " + backend.library;
    std::string words = "the simulated PC in " + backend.library;
    if (board)
        words += ", playing board '" + board->name + "' " +
                 (board->file ? "from " + *board->file : std::string("(built in)"));
    return words;
}

std::string TraceHeader(const Report& report) {
    std::string text = "(answers from " + BackendWords(report.backend, report.board) + ")\n";
    // The parenthesis opened here is closed in the return, after the optional count of refusals:
    // "(attach: 12 accesses, 3 refused: REASON)".
    text += "(attach: " + std::to_string(report.attachTrace.size()) + " accesses";
    if (report.attachRefused)
        text += ", " + std::to_string(report.attachRefused) + " refused: " + report.attachReason;
    return text + ")\n";
}

std::string AnswerText(const Answer& answer, std::size_t width, bool traced, bool markKeys) {
    std::string text = Padded(answer.query, width) + "  ";
    // A refused access makes the number meaningless, so the reason takes its place and `answer` is
    // not shown.
    if (answer.refused)
        text += "undetermined: " + answer.reason;
    else
        text += std::to_string(answer.answer);
    // Only a key that cannot answer 1 alone gets a mark. Four queries or fewer are named; with
    // five the mark reads "one of 5 queries (quentar --list)", which keeps the line short.
    if (markKeys)
        if (const auto needs = NeedsOf(answer.key))
            text += "  needs a " + needs->what + ": " +
                    (needs->ask.size() <= kQueriesNamedInAMark
                         ? Listed(needs->ask)
                         : "one of " + std::to_string(needs->ask.size()) +
                               " queries (quentar --list)");
    text += "\n";
    if (!traced) return text;
    for (const std::string& line : answer.trace) text += "    " + line + "\n";
    // The tool's own reads after the question, for what answers at its place.
    if (answer.evidence)
        for (const std::string& line : answer.evidence->toolTrace)
            text += "    (read by the tool) " + line + "\n";
    return text;
}

std::string ClosingText(const Closing& closing) {
    std::string text = "(closing with " + closing.query + ": " + closing.why + ")\n";
    for (const std::string& line : closing.trace) text += "    " + line + "\n";
    return text;
}

namespace {

// The kinds in the order a survey asks them: the order of their first question in the shared
// list. A group is printed as soon as its questions are answered, so this is also the order in
// which a survey shows them.
std::vector<quentar_kind> SurveyKinds() {
    std::vector<quentar_kind> kinds;
    // A kind is added where it first turns up, so moving questions in the shared list can change
    // the order of a survey's groups.
    for (const quentar_question& question : quentar_questions)
        if (std::find(kinds.begin(), kinds.end(), question.kind) == kinds.end())
            kinds.push_back(question.kind);
    return kinds;
}

// A refused answer is never found, even if its number is 1; it is counted as undetermined instead.
bool Found(const Answer& answer) { return answer.answer == 1 && !answer.refused; }

// The line of one storage place whose keys all answered 0: what answers there.
std::string ZeroPlaceLine(const std::vector<const Answer*>& answers) {
    std::vector<std::string> keys;
    for (const Answer* answer : answers) keys.push_back(answer->query);
    // The list must not be empty, and its first answer must hold PCI evidence. All the answers
    // share one place, so the first speaks for them. No keys are passed as having answered 1, and
    // only the first line of the description is used.
    return Listed(keys, " and ") + (keys.size() > 1 ? " answer 0, " : " answers 0, ") +
           PciSeenLines(*answers.front()->evidence->pci, {})[0];
}

// The evidence under a storage group: for each place, below the last of its answers that
// answered 1, what answers there; then the places whose keys all answered 0.
struct StoragePlaces {
    // Runs in step with `answers`: order[i] is the place of answers[i], so both must grow
    // together, as At does.
    std::vector<PciPlace> order;
    std::vector<std::vector<const Answer*>> answers;  // by place, in the order asked
    // Finds the place's list or adds an empty one at the end. Adding a place can move the lists,
    // so a returned reference must not be kept across a later call.
    std::vector<const Answer*>& At(PciPlace place) {
        for (std::size_t i = 0; i < order.size(); ++i)
            if (order[i] == place) return answers[i];
        order.push_back(place);
        answers.emplace_back();
        return answers.back();
    }
};

// Prints one kind in three parts: the answers that were 1 with their evidence, the undetermined
// ones by reason, then what the questions that answered 0 saw. Each query in the report must be in
// the shared list, because QuestionFor's result is dereferenced here without a test.
std::string GroupText(const Report& report, quentar_kind kind) {
    std::string text = std::string("\n") + KindTitle(kind) + "\n";
    if (kind == QUENTAR_MONITOR && !report.mainboard)
        return text + Wrapped("not asked: " + NotAskedWhy(), "  ");

    // Pointers into report.answers, in the order asked; they hold only while the report is left
    // unchanged.
    std::vector<const Answer*> answers;
    for (const Answer& answer : report.answers)
        if (QuestionFor(answer.query)->kind == kind) answers.push_back(&answer);
    std::size_t width = 0, queryWidth = 0;
    for (const Answer* answer : answers) {
        // An answer of 0 gets no aligned line of its own, so a long meaning among them must not
        // widen the columns.
        if (!Found(*answer) && !answer->refused) continue;
        width = std::max(width, Columns(QuestionFor(answer->query)->meaning));
        queryWidth = std::max(queryWidth, Columns(answer->query));
    }
    // Takes in answers of 0 and refused ones too, since a place counts as all zero only when its
    // whole list is known.
    StoragePlaces places;
    for (const Answer* answer : answers)
        if (answer->evidence && answer->evidence->pci)
            places.At(answer->evidence->pci->place).push_back(answer);

    // What was found, then what could not be told, under each reason once: without the port
    // device every Super I/O question is refused for the same reason.
    std::string lines;
    std::vector<std::string> reasons;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        const Answer& answer = *answers[i];
        if (answer.refused) {
            // Reasons are kept once each, in the order first met, and printed after this loop so
            // that the found answers stay together at the top.
            if (std::find(reasons.begin(), reasons.end(), answer.reason) == reasons.end())
                reasons.push_back(answer.reason);
            continue;
        }
        if (!Found(answer)) continue;
        const std::string meaning = QuestionFor(answer.query)->meaning;
        // Without an identified chip the query ends the line and is left unpadded, which avoids
        // trailing blanks. With one, the line is built again with the query padded, so that the
        // chips line up.
        std::string line = "  " + Padded(meaning, width) + "  " + answer.query;
        if (answer.evidence)
            if (const auto id = IdentifiedText(answer.evidence->superio, answer.key))
                line = "  " + Padded(meaning, width) + "  " + Padded(answer.query, queryWidth) +
                       "  " + *id;
        lines += line + "\n";
        if (!answer.evidence || !answer.evidence->pci) continue;
        // Below the last answer of its place that answered 1.
        const PciPlace place = answer.evidence->pci->place;
        // Looks ahead for a later answer of 1 at the same place. If three keys there answer 1, 0,
        // 1, the evidence goes below the third and is skipped at the first, so a place is
        // described once.
        bool lastOfPlace = true;
        for (std::size_t j = i + 1; j < answers.size(); ++j)
            if (Found(*answers[j]) && answers[j]->evidence && answers[j]->evidence->pci &&
                answers[j]->evidence->pci->place == place)
                lastOfPlace = false;
        if (!lastOfPlace) continue;
        // Gathers the keys that answered 1 at this place, earlier ones included, so the
        // description can cover them together. The place was entered above, so At finds it and
        // adds nothing.
        std::vector<const char*> answeredOne;
        for (const Answer* other : places.At(place))
            if (Found(*other)) answeredOne.push_back(other->key);
        for (const std::string& seen : PciSeenLines(*answer.evidence->pci, answeredOne))
            lines += EvidenceLine(seen);
    }
    // One heading for each reason, with every refused answer that gave it underneath.
    for (const std::string& reason : reasons) {
        lines += "  undetermined (" + reason + "):\n";
        for (const Answer* answer : answers)
            if (answer->refused && answer->reason == reason)
                lines += "    " + Padded(QuestionFor(answer->query)->meaning, width) + "  " +
                         answer->query + "\n";
    }
    // Stands above the lines because it tells how to read them; a group that prints "none found"
    // does not need it.
    if (kind == QUENTAR_STORAGE && !lines.empty())
        text += "  (told by class-code bits at fixed PCI places, whatever answers there)\n";
    text += lines.empty() ? "  none found\n" : lines;

    // What the questions that answered 0 saw: the chips their conversations met, and the
    // places whose keys all answered 0.
    std::vector<std::string> zeros;
    // Several questions can meet the same chip and produce the same sentence, so a line is added
    // only if it is not there yet.
    for (const Answer* answer : answers)
        if (answer->evidence && !Found(*answer) && !answer->refused)
            for (const std::string& line : ReadingsText(answer->evidence->superio, answer->key))
                if (std::find(zeros.begin(), zeros.end(), line) == zeros.end())
                    zeros.push_back(line);
    // Places where nothing answers, and where nothing could be read, each named in one line.
    std::vector<std::string> empty, unread;
    std::string unreadWhy;
    bool named = false, present = false;
    for (const auto& atPlace : places.answers) {
        const PciSeen& seen = *atPlace.front()->evidence->pci;
        // These two flags are gathered before the skip below, because they cover all the places of
        // the group, also those with an answer of 1.
        named = named || seen.vendorName || seen.deviceName;
        present = present || seen.Present();
        // One answer of 1 or one refusal takes the place out: it was already described above, or
        // its zeros prove nothing.
        bool zero = true;
        for (const Answer* answer : atPlace) zero = zero && !Found(*answer) && !answer->refused;
        if (!zero) continue;
        // Three outcomes: read but nothing there, not read, and something there that the keys do
        // not match. Unread places share one line only while their reason equals the first one's;
        // a place with another reason falls through to a line of its own.
        if (seen.classRegister && !seen.Present()) {
            empty.push_back(PlaceText(seen.place));
        } else if (!seen.classRegister && (unread.empty() || seen.notRead == unreadWhy)) {
            unread.push_back(PlaceText(seen.place));
            unreadWhy = seen.notRead;
        } else {
            zeros.push_back(ZeroPlaceLine(atPlace));
        }
    }
    // One line for all the empty places, with the wording following their number: "its keys answer
    // 0" for one, "their keys" for two or more.
    if (!empty.empty())
        zeros.push_back("nothing answers at " + Listed(empty, " and ") + " (reads all ones), so " +
                        (empty.size() > 1 ? "their" : "its") + " keys answer 0");
    if (!unread.empty())
        zeros.push_back("the class code at " + Listed(unread, " and ") + " was not read (" +
                        unreadWhy + ")");
    if (!zeros.empty()) {
        text += "  what the questions that answered 0 saw:\n";
        for (const std::string& line : zeros) text += EvidenceLine(line);
    }
    // Said only when something answered and not one name was found in the group; a single name
    // shows that the lookup worked.
    if (present && !named)
        if (const auto why = PciNamesUnavailable())
            text += "  (no vendor or device names: " + *why + ")\n";
    if (!report.untraced.empty() && kind != QUENTAR_MONITOR)
        text += "  (what the questions read is not shown: " + report.untraced + ")\n";
    return text;
}

}  // namespace

// Changes nothing in the printer, so it can be called before any answer is in.
std::string SurveyPrinter::Header(const Report& report) const {
    std::string text = "Survey of " + BackendWords(report.backend, report.board) + "\n";
    if (report.board && !report.board->description.empty())
        text += Wrapped(report.board->description, "  ");
    if (report.machine) text += Wrapped(MachineText(*report.machine), "  ");
    return text;
}

// Can be called after each answer. It returns the groups that became complete since the last call,
// or an empty string, and printed_ remembers how far it came.
std::string SurveyPrinter::Completed(const Report& report) {
    const std::vector<quentar_kind> kinds = SurveyKinds();
    std::string text;
    while (printed_ < kinds.size()) {
        // Complete once every question of the survey of its kind is answered.
        std::size_t asked = 0, answered = 0;
        // Each comparison adds 0 or 1, so the two loops count the survey's queries of this kind
        // and those answered so far.
        for (const std::string& query : survey_)
            asked += QuestionFor(query)->kind == kinds[printed_];
        for (const Answer& answer : report.answers)
            answered += QuestionFor(answer.query)->kind == kinds[printed_];
        // Stops at the first incomplete kind even if a later one is complete, so the groups keep
        // their order.
        if (answered < asked) break;
        // A kind that the survey does not ask (the monitor without --mainboard) is complete
        // once every kind before it is.
        if (asked == 0 && report.answers.size() < survey_.size()) break;
        // The increment goes with the printing: a group is never printed twice.
        text += GroupText(report, kinds[printed_++]);
    }
    return text;
}

std::string SurveyPrinter::Totals(const Report& report) {
    // Prints the remaining complete groups first, so the totals stand last. The counts come from
    // the answers that arrived, not from the queries planned.
    std::string text = Completed(report);
    int found = 0, undetermined = 0;
    for (const Answer& answer : report.answers) {
        found += Found(answer);
        undetermined += answer.refused != 0;
    }
    text += "\n" + std::to_string(report.answers.size()) + " questions asked: " +
            std::to_string(found) + " answered 1";
    if (undetermined) text += ", " + std::to_string(undetermined) + " undetermined";
    return text + ".\n";
}

// The survey is rebuilt from the answers themselves, so nothing asked can be unanswered and Totals
// prints each group. The order in which the two calls in the return run does not matter, as Header
// leaves printed_ alone.
std::string SurveyText(const Report& report) {
    std::vector<std::string> survey;
    for (const Answer& answer : report.answers) survey.push_back(answer.query);
    SurveyPrinter printer(survey);
    return printer.Header(report) + printer.Totals(report);
}

// Builds the parts first and the document last. Json here keeps members in the order they are
// added, so moving a statement also moves its member in the output.
std::string ReportJson(const Report& report) {
    Json backend{{"kind", report.backend.simulated ? "simulated" : "hardware"},
                 {"module", report.backend.module},
                 {"library", report.backend.library}};
    // A null file marks the built-in board; for real hardware the whole member is missing.
    if (report.board)
        backend["board"] = {{"file", report.board->file ? Json(*report.board->file) : Json()},
                            {"name", report.board->name},
                            {"description", report.board->description}};
    Json attach{{"refused", report.attachRefused}};
    if (report.attachRefused) attach["reason"] = report.attachReason;
    if (report.traced) attach["trace"] = TraceJson(report.attachTrace);

    Json answers = Json::array();
    for (const Answer& answer : report.answers) {
        Json item{{"query", answer.query},
                  {"key", answer.key ? Json(answer.key) : Json()},
                  {"answer", answer.refused ? Json() : Json(answer.answer)}};
        // Goes with the null "answer" above: a reader must not take a refused question for one
        // that answered 0.
        if (answer.refused)
            item["undetermined"] = {{"refused", answer.refused}, {"reason", answer.reason}};
        // A query typed by the user need not be in the shared list; then the member is left out.
        if (const quentar_question* question = QuestionFor(answer.query))
            item["question"] = QuestionJson(*question);
        if (report.mode == Mode::Keys)
            if (const auto needs = NeedsOf(answer.key))
                item["needs"] = {{"what", needs->what}, {"ask", needs->ask}};
        if (report.traced) item["trace"] = TraceJson(answer.trace);
        // Tested here so that evidence with neither part does not appear as an empty object, and
        // because EvidenceJson dereferences it.
        if (answer.evidence && (answer.evidence->pci || answer.evidence->identifies))
            item["evidence"] = EvidenceJson(answer, report.traced);
        answers.push_back(item);
    }

    if (report.machine) {
        Json machine{{"folder", report.machine->folder}};
        // Each attribute gets a member, null when the machine does not give it.
        for (const char* attribute : kDmiAttributes)
            machine[attribute] = Optional(report.machine->Get(attribute));
        backend["machine"] = machine;
    }
    if (!report.untraced.empty()) attach["untraced"] = report.untraced;

    // `backend` and `attach` are copied in here, so anything added to them, such as "machine" or
    // "untraced", has to come before this point.
    Json doc{{"tool", ToolJson()},
             {"backend", backend},
             {"run", RunName(report.mode)},
             {"attach", attach},
             {"answers", answers}};
    if (report.mode == Mode::Survey) {
        Json notAsked = Json::array();
        if (!report.mainboard)
            notAsked.push_back({{"kind", KindName(QUENTAR_MONITOR)}, {"why", NotAskedWhy()}});
        doc["survey"] = {{"mainboard", report.mainboard ? Json(*report.mainboard) : Json()},
                         {"not_asked", notAsked}};
    }
    // Left out when no closing question was asked, unlike "answers", which is always there.
    if (!report.closing.empty()) {
        Json closing = Json::array();
        for (const Closing& question : report.closing) {
            Json item{{"query", question.query}, {"why", question.why}};
            if (report.traced) item["trace"] = TraceJson(question.trace);
            closing.push_back(item);
        }
        doc["closing"] = closing;
    }
    if (report.interrupted) doc["interrupted"] = *report.interrupted;
    // A query or a path on Linux may hold bytes that are not UTF-8; JSON text must be.
    return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string ListText() {
    // Measured over all the questions, not by group, so the columns line up from one group to the
    // next.
    std::size_t queryWidth = 0, keyWidth = 0;
    for (const quentar_question& question : quentar_questions) {
        queryWidth = std::max(queryWidth, Columns(question.query));
        keyWidth = std::max(keyWidth, Columns(KeyOf(question.query)));
    }
    std::string text = "Every query that can answer 1: the dispatch key it reaches, and what its "
                       "1 says.\n";
    for (quentar_kind kind : kKinds) {
        text += std::string("\n") + KindTitle(kind) + "\n";
        // Goes through the whole list once for each kind, which keeps the list's own order within
        // a group.
        for (const quentar_question& question : quentar_questions) {
            if (question.kind != kind) continue;
            text += "  " + Padded(question.query, queryWidth) + "  " +
                    Padded(KeyOf(question.query), keyWidth) + "  " + question.meaning + "\n";
        }
    }
    text += "\nA query answers from the first dispatch key it holds, so one query can also "
            "name several\nthings (ITE_IT8705F ITE_IT8707F). A query that holds no key answers "
            "0.\n";
    if (!Mainboards().empty())
        text += "A survey asks the hardware monitor only with --mainboard NAME.\n";
    return text;
}

std::string ListJson() {
    Json questions = Json::array();
    for (const quentar_question& question : quentar_questions)
        questions.push_back(QuestionJson(question));
    Json keys = Json::array();
    for (const char* key : quentar_dispatch_keys) {
        Json item{{"key", key}, {"alone", KeyAnswersAlone(key)}};
        // A key that does not answer alone, but that no question reaches, has "alone" false and no
        // "needs".
        if (const auto needs = NeedsOf(key)) item["needs"] = {{"what", needs->what}, {"ask", needs->ask}};
        keys.push_back(item);
    }
    return Json{{"tool", ToolJson()}, {"questions", questions}, {"keys", keys}}.dump(2) + "\n";
}

}  // namespace tool
