// UTF-8, display columns, folding and near names for the quentar tool's output.
#include "tools/text.h"

#include <algorithm>
#include <iterator>

namespace tool {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char kReplacementUtf8[] = "\xEF\xBF\xBD";

struct Character {
    char32_t code;
    std::size_t length;  // in bytes
};

// The character that starts at text[at]. A byte that starts no well-formed character (a
// stray continuation byte, a truncated or overlong sequence, a surrogate, a code past
// U+10FFFF) is U+FFFD of one byte, so that the rest of the text is read as it stands.
Character Decode(const std::string& text, std::size_t at) {
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned lead = byte(at);
    if (lead < 0x80) return {lead, 1};
    std::size_t length;
    char32_t code, least;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07, least = 0x10000;
    } else {
        return {kReplacement, 1};
    }
    if (text.size() - at < length) return {kReplacement, 1};
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return {kReplacement, 1};
        code = code << 6 | (byte(at + i) & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return {kReplacement, 1};
    return {code, length};
}

struct Range {
    char32_t first, last;
};

// Characters a terminal draws over the one before, or not at all: the combining marks of
// the common scripts (Latin, Greek, Cyrillic, Hebrew, Arabic, Devanagari, Thai, kana, the
// marks for symbols), Hangul vowel and final jamo that join a syllable, and the format
// characters (zero-width space and joiners, direction marks, variation selectors, BOM, tags).
// Marks of the scripts not named here take one column, which only widens a column.
constexpr Range kZeroWidth[] = {
    {0x0300, 0x036F},   {0x0483, 0x0489},   {0x0591, 0x05BD},   {0x05BF, 0x05BF},
    {0x05C1, 0x05C2},   {0x05C4, 0x05C5},   {0x05C7, 0x05C7},   {0x0610, 0x061A},
    {0x061C, 0x061C},   {0x064B, 0x065F},   {0x0670, 0x0670},   {0x06D6, 0x06DC},
    {0x06DF, 0x06E4},   {0x06E7, 0x06E8},   {0x06EA, 0x06ED},   {0x0900, 0x0902},
    {0x093A, 0x093A},   {0x093C, 0x093C},   {0x0941, 0x0948},   {0x094D, 0x094D},
    {0x0951, 0x0957},   {0x0962, 0x0963},   {0x0E31, 0x0E31},   {0x0E34, 0x0E3A},
    {0x0E47, 0x0E4E},   {0x1160, 0x11FF},   {0x1AB0, 0x1ABE},   {0x1DC0, 0x1DFF},
    {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x20D0, 0x20F0},
    {0x302A, 0x302D},   {0x3099, 0x309A},   {0xFE00, 0xFE0F},   {0xFE20, 0xFE2F},
    {0xFEFF, 0xFEFF},   {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xE0100, 0xE01EF},
};

// Characters a terminal draws two columns wide: Hangul initial jamo and syllables, the CJK
// blocks from the radicals to Yi (kana, Bopomofo, the ideographs and their extensions),
// compatibility ideographs and forms, the full-width forms, and the common emoji blocks.
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x2E80, 0x303E},
    {0x3041, 0x3247},   {0x3250, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},
    {0xA000, 0xA4CF},   {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},
    {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},
    {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

template <std::size_t N>
bool In(const Range (&table)[N], char32_t code) {
    const Range* end = table + N;
    const Range* range = std::upper_bound(
        table, end, code, [](char32_t c, const Range& r) { return c < r.first; });
    return range != table && code <= std::prev(range)->last;
}

std::size_t ColumnsOf(char32_t code) {
    if (In(kZeroWidth, code)) return 0;
    return In(kWide, code) ? 2 : 1;
}

std::size_t LeadingSpaces(const std::string& line) {
    const std::size_t first = line.find_first_not_of(' ');
    return first == std::string::npos ? line.size() : first;
}

// One line folded into lines of at most `width` columns, each of at least one character.
std::string FoldedLine(const std::string& line, std::size_t width) {
    if (Columns(line) <= width) return line;
    const std::size_t own = LeadingSpaces(line);
    const std::size_t hanging = (own + 2) * 2 <= width ? own + 2 : 0;
    std::string out, prefix(own, ' '), rest = line.substr(own);
    while (true) {
        const std::size_t room = width > prefix.size() ? width - prefix.size() : 1;
        // Where the part must end at the latest, and the last space before that.
        std::size_t columns = 0, at = 0, space = 0;
        while (at < rest.size()) {
            const Character c = Decode(rest, at);
            if (at > 0 && columns + ColumnsOf(c.code) > room) break;
            if (c.code == ' ') space = at;
            columns += ColumnsOf(c.code);
            at += c.length;
        }
        if (at == rest.size()) return out + prefix + rest;
        std::size_t end = rest[at] == ' ' || space == 0 ? at : space;
        std::size_t next = end;
        while (end > 0 && rest[end - 1] == ' ') --end;
        while (next < rest.size() && rest[next] == ' ') ++next;
        out += prefix + rest.substr(0, end) + "\n";
        rest.erase(0, next);
        if (rest.empty()) return out.substr(0, out.size() - 1);
        prefix.assign(hanging, ' ');
    }
}

std::string Comparable(const std::string& word) {
    std::string folded = word;
    for (char& c : folded) {
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        if (c == ' ' || c == '-') c = '_';
    }
    return folded;
}

// Edits (insertion, deletion, substitution, transposition of neighbours) from a to b.
std::size_t Distance(const std::string& a, const std::string& b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                                d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// Words longer than this name nothing that a near name would help with.
constexpr std::size_t kLongestNearWord = 100;

}  // namespace

std::string ValidUtf8(const std::string& text) {
    std::string valid;
    valid.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const Character c = Decode(text, at);
        if (c.code == kReplacement && c.length == 1)
            valid += kReplacementUtf8;
        else
            valid.append(text, at, c.length);
        at += c.length;
    }
    return valid;
}

std::size_t Columns(const std::string& text) {
    std::size_t columns = 0;
    for (std::size_t at = 0; at < text.size();) {
        const Character c = Decode(text, at);
        columns += ColumnsOf(c.code);
        at += c.length;
    }
    return columns;
}

std::string Folded(const std::string& text, std::size_t width) {
    std::string out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out += FoldedLine(text.substr(start, end - start), std::max<std::size_t>(width, 1));
        if (end == text.size()) break;
        out += "\n";
        start = end + 1;
    }
    return out;
}

std::string Paragraph(const std::string& text, const std::string& first,
                      const std::string& indent, std::size_t width) {
    std::string out, line = first;
    bool empty = true;  // the line holds no word yet
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(start, end - start);
        start = end + 1;
        if (word.empty()) continue;
        if (!empty && Columns(line) + 1 + Columns(word) > width) {
            out += line + "\n";
            line = indent;
            empty = true;
        }
        line += (empty ? "" : " ") + word;
        empty = false;
    }
    return out + line + "\n";
}

std::vector<std::string> Nearest(const std::string& word,
                                 const std::vector<std::string>& candidates) {
    if (word.size() > kLongestNearWord) return {};
    const std::string folded = Comparable(word);
    const std::size_t allowed = std::max<std::size_t>(1, folded.size() / 4);
    std::size_t least = allowed + 1;
    std::vector<std::string> nearest;
    for (const std::string& candidate : candidates) {
        if (candidate == word) continue;
        const std::size_t distance = Distance(folded, Comparable(candidate));
        if (distance < least) {
            least = distance;
            nearest.clear();
        }
        if (distance == least) nearest.push_back(candidate);
    }
    return nearest;
}

std::string Listed(const std::vector<std::string>& words, const char* last) {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i)
        text += (i == 0 ? "" : i + 1 == words.size() ? last : ", ") + words[i];
    return text;
}

std::string DidYouMean(const std::vector<std::string>& nearest) {
    if (nearest.empty()) return "";
    std::vector<std::string> quoted;
    for (const std::string& name : nearest) quoted.push_back("'" + name + "'");
    return "did you mean " + Listed(quoted) + "?";
}

}  // namespace tool
