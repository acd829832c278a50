// Text and JSON output of the quentar tool.
#include "tools/report.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

namespace tool {

namespace {

using Json = nlohmann::ordered_json;

// A --keys mark names the queries a key needs, when they are this few.
constexpr std::size_t kQueriesNamedInAMark = 4;

constexpr quentar_kind kKinds[] = {QUENTAR_SUPER_IO, QUENTAR_CARD_READER, QUENTAR_STORAGE,
                                   QUENTAR_MONITOR};

std::string Padded(const std::string& text, std::size_t width) {
    const std::size_t columns = Columns(text);
    return columns >= width ? text : text + std::string(width - columns, ' ');
}

// Prose for a reader: broken between words into lines of at most 88 columns, each indented.
std::string Wrapped(const std::string& text, const std::string& indent) {
    constexpr std::size_t kLine = 88;
    std::string out, line;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(start, end - start);
        if (!line.empty() && Columns(indent + line + " " + word) > kLine) {
            out += indent + line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        start = end + 1;
    }
    return line.empty() ? out : out + indent + line + "\n";
}

std::vector<std::string> QueriesOf(const std::vector<const quentar_question*>& questions) {
    std::vector<std::string> queries;
    for (const quentar_question* question : questions) queries.push_back(question->query);
    return queries;
}

// A dispatch key that cannot answer 1 alone: what it needs, and the questions that name it.
struct Needs {
    std::string what;
    std::vector<std::string> ask;
};
std::optional<Needs> NeedsOf(const char* key) {
    if (!key || KeyAnswersAlone(key)) return std::nullopt;
    const auto reaching = QuestionsReaching(key);
    if (reaching.empty()) return std::nullopt;
    return Needs{reaching.front()->names, QueriesOf(reaching)};
}

std::string NotAskedWhy() {
    return "each mainboard reaches its hardware monitor its own way, writing registers that "
           "are only safe on that board; name yours with --mainboard (" +
           Listed(Mainboards()) + ")";
}

// A trace line as the hardware-access library writes it ("out  0x002e 0x87", "pci  00:1f.2
// r2 0x01040000", a refused access followed by "  refused: REASON"), taken apart. A line of
// another shape keeps its text alone.
Json TraceItem(const std::string& line) {
    Json item{{"text", line}};
    static const std::string kRefused = "  refused: ";
    const std::size_t refused = line.find(kRefused);
    const std::string access = line.substr(0, refused);
    char op[8] = "";
    unsigned a = 0, b = 0, c = 0, r = 0, value = 0;
    char tail = 0;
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
        item["op"] = op;
        item["port"] = a;
        item["value"] = value;
    }
    if (refused != std::string::npos) item["refused"] = line.substr(refused + kRefused.size());
    return item;
}

Json TraceJson(const std::vector<std::string>& lines) {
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
    if (question.mainboard) item["mainboard"] = question.mainboard;
    return item;
}

const char* RunName(Mode mode) {
    return mode == Mode::Keys ? "keys" : mode == Mode::Survey ? "survey" : "queries";
}

}  // namespace

std::string BackendWords(const host::Backend& backend, const std::optional<Board>& board) {
    if (!backend.simulated) return "this machine's hardware, through " + backend.library;
    std::string words = "the simulated PC in " + backend.library;
    if (board)
        words += ", playing board '" + board->name + "' " +
                 (board->file ? "from " + *board->file : std::string("(built in)"));
    return words;
}

std::string TraceHeader(const Report& report) {
    std::string text = "(answers from " + BackendWords(report.backend, report.board) + ")\n";
    text += "(attach: " + std::to_string(report.attachTrace.size()) + " accesses";
    if (report.attachRefused)
        text += ", " + std::to_string(report.attachRefused) + " refused: " + report.attachReason;
    return text + ")\n";
}

std::string AnswerText(const Answer& answer, std::size_t width, bool traced, bool markKeys) {
    std::string text = Padded(answer.query, width) + "  ";
    if (answer.refused)
        text += "undetermined: " + answer.reason;
    else
        text += std::to_string(answer.answer);
    if (markKeys)
        if (const auto needs = NeedsOf(answer.key))
            text += "  needs a " + needs->what + ": " +
                    (needs->ask.size() <= kQueriesNamedInAMark
                         ? Listed(needs->ask)
                         : "one of " + std::to_string(needs->ask.size()) +
                               " queries (quentar --list)");
    text += "\n";
    if (traced)
        for (const std::string& line : answer.trace) text += "    " + line + "\n";
    return text;
}

std::string ClosingText(const Closing& closing) {
    std::string text = "(closing with " + closing.query + ": " + closing.why + ")\n";
    for (const std::string& line : closing.trace) text += "    " + line + "\n";
    return text;
}

std::string SurveyText(const Report& report) {
    std::string text = "Survey of " + BackendWords(report.backend, report.board) + "\n";
    if (report.board && !report.board->description.empty())
        text += Wrapped(report.board->description, "  ");

    std::size_t width = 0;
    for (const Answer& answer : report.answers)
        if (answer.answer || answer.refused)
            width = std::max(width, Columns(QuestionFor(answer.query)->meaning));
    int found = 0, undetermined = 0;
    for (quentar_kind kind : kKinds) {
        text += std::string("\n") + KindTitle(kind) + "\n";
        std::string lines;
        // What was found, then what could not be told, under each reason once: without the
        // port device every Super I/O question is refused for the same reason.
        std::vector<std::string> reasons;
        for (const Answer& answer : report.answers) {
            const quentar_question& question = *QuestionFor(answer.query);
            if (question.kind != kind || !(answer.answer || answer.refused)) continue;
            if (answer.refused) {
                if (std::find(reasons.begin(), reasons.end(), answer.reason) == reasons.end())
                    reasons.push_back(answer.reason);
                ++undetermined;
                continue;
            }
            lines += "  " + Padded(question.meaning, width) + "  " + answer.query + "\n";
            ++found;
        }
        for (const std::string& reason : reasons) {
            lines += "  undetermined (" + reason + "):\n";
            for (const Answer& answer : report.answers) {
                const quentar_question& question = *QuestionFor(answer.query);
                if (question.kind == kind && answer.refused && answer.reason == reason)
                    lines +=
                        "    " + Padded(question.meaning, width) + "  " + answer.query + "\n";
            }
        }
        if (kind == QUENTAR_MONITOR && !report.mainboard) {
            text += Wrapped("not asked: " + NotAskedWhy(), "  ");
            continue;
        }
        if (kind == QUENTAR_STORAGE && !lines.empty())
            text += "  (told by class-code bits at fixed PCI places, whatever answers there)\n";
        text += lines.empty() ? "  none found\n" : lines;
    }
    text += "\n" + std::to_string(report.answers.size()) + " questions asked: " +
            std::to_string(found) + " answered 1";
    if (undetermined) text += ", " + std::to_string(undetermined) + " undetermined";
    return text + ".\n";
}

std::string ReportJson(const Report& report) {
    Json backend{{"kind", report.backend.simulated ? "simulated" : "hardware"},
                 {"module", report.backend.module},
                 {"library", report.backend.library}};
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
        if (answer.refused)
            item["undetermined"] = {{"refused", answer.refused}, {"reason", answer.reason}};
        if (const quentar_question* question = QuestionFor(answer.query))
            item["question"] = QuestionJson(*question);
        if (report.mode == Mode::Keys)
            if (const auto needs = NeedsOf(answer.key))
                item["needs"] = {{"what", needs->what}, {"ask", needs->ask}};
        if (report.traced) item["trace"] = TraceJson(answer.trace);
        answers.push_back(item);
    }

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
    std::size_t queryWidth = 0, keyWidth = 0;
    for (const quentar_question& question : quentar_questions) {
        queryWidth = std::max(queryWidth, Columns(question.query));
        keyWidth = std::max(keyWidth, Columns(KeyOf(question.query)));
    }
    std::string text = "Every query that can answer 1: the dispatch key it reaches, and what its "
                       "1 says.\n";
    for (quentar_kind kind : kKinds) {
        text += std::string("\n") + KindTitle(kind) + "\n";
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
        if (const auto needs = NeedsOf(key)) item["needs"] = {{"what", needs->what}, {"ask", needs->ask}};
        keys.push_back(item);
    }
    return Json{{"tool", ToolJson()}, {"questions", questions}, {"keys", keys}}.dump(2) + "\n";
}

}  // namespace tool
