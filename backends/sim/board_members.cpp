// Board-file members: the number notation and the checks that every device kind's reader
// shares (superio, smbus, pci and the board itself). Every error names the member it is about.
#include <cctype>
#include <cmath>
#include <cstdio>

#include "backends/sim/model.h"

namespace sim {

namespace board {

namespace {

// Messages quote what the file says, but never more than a line of it: a value may be a
// hundred kilobytes long or nested thousands of levels deep.
constexpr std::size_t kQuoteWidth = 48;

// The first `width` bytes of `text`, cut before a UTF-8 sequence rather than inside it.
std::string Shortened(const std::string& text, std::size_t width = kQuoteWidth) {
    if (text.size() <= width) return text;
    std::size_t cut = width;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + "...";
}

}  // namespace

void Fail(const std::string& where, const std::string& what) {
    throw BoardError((where.empty() ? std::string("top level") : where) + ": " + what);
}

std::string Quoted(const std::string& text) { return "'" + Shortened(text) + "'"; }

std::string Member(const std::string& where, const std::string& name) {
    return (where.empty() ? "" : where + ".") + Shortened(name);
}

std::string Excerpt(const Json& value) {
    if (!value.is_structured()) return Shortened(value.dump());
    // One level: a member that is itself an object or array shows as {...} or [...].
    const bool array = value.is_array();
    std::string text = array ? "[" : "{";
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (text.size() > kQuoteWidth) {
            text += ", ...";
            break;
        }
        if (it != value.begin()) text += ", ";
        if (!array) text += Shortened(Json(it.key()).dump()) + ": ";
        text += it->is_array() ? "[...]" : it->is_object() ? "{...}" : Shortened(it->dump());
    }
    return text + (array ? "]" : "}");
}

namespace {

enum class Parsed { Number, NotANumber, TooWide };

// Decimal, or hexadecimal after "0x"; nothing else, not even a space.
Parsed ParseUnsigned(const std::string& s, std::uint64_t& out) {
    std::size_t i = 0;
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        i = 2;
    }
    if (i == s.size()) return Parsed::NotANumber;
    std::uint64_t v = 0;
    bool tooWide = false;
    for (; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        unsigned digit;
        if (std::isdigit(c))
            digit = c - '0';
        else if (base == 16 && std::isxdigit(c))
            digit = unsigned(std::tolower(c) - 'a' + 10);
        else
            return Parsed::NotANumber;
        if (!tooWide) v = v * unsigned(base) + digit;
        tooWide = tooWide || v > 0xFFFFFFFFull;
    }
    out = v;
    return tooWide ? Parsed::TooWide : Parsed::Number;
}

std::string Hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", unsigned(v));
    return buf;
}

[[noreturn]] void TooWide(const std::string& where, const std::string& written,
                          std::uint32_t max) {
    Fail(where, written + " is too wide: at most " + Hex(max));
}

}  // namespace

std::uint32_t Number(const Json& value, const std::string& where, std::uint32_t max) {
    std::uint64_t v = 0;
    if (value.is_number_unsigned()) {
        v = value.get<std::uint64_t>();
    } else if (value.is_number_integer() ||
               (value.is_number_float() && value.get<double>() < 0)) {
        Fail(where, "a negative number");
    } else if (value.is_number_float()) {
        // A JSON integer too wide for 64 bits arrives as floating point, its digits lost.
        const double d = value.get<double>();
        if (d == std::floor(d) && d > double(max)) TooWide(where, "the number", max);
        Fail(where, Excerpt(value) + " is not a whole number (write 46 or \"0x2E\")");
    } else if (value.is_string()) {
        const Parsed parsed = ParseUnsigned(value.get<std::string>(), v);
        if (parsed == Parsed::TooWide) TooWide(where, Excerpt(value), max);
        if (parsed == Parsed::NotANumber)
            Fail(where, Excerpt(value) + " is not a number (write 46 or \"0x2E\")");
    } else {
        Fail(where, "expected a number (46 or \"0x2E\"), found " + Excerpt(value));
    }
    if (v > max) TooWide(where, Excerpt(value), max);
    return std::uint32_t(v);
}

std::uint32_t KeyNumber(const std::string& key, const std::string& where, std::uint32_t max) {
    std::uint64_t v = 0;
    const Parsed parsed = ParseUnsigned(key, v);
    if (parsed == Parsed::NotANumber)
        Fail(where, "member name " + Excerpt(Json(key)) + " is not a number");
    if (parsed == Parsed::TooWide || v > max)
        TooWide(Member(where, key), Quoted(key), max);
    return std::uint32_t(v);
}

std::vector<NumberedMember> NumberedMembers(const Json& value, const std::string& where,
                                            std::uint32_t max, const char* what) {
    std::vector<NumberedMember> members;
    for (const auto& item : value.items()) {
        const std::uint32_t n = KeyNumber(item.key(), where, max);
        for (const NumberedMember& earlier : members)
            if (earlier.number == n)
                Fail(Member(where, item.key()), std::string(what) + " " + Hex(n) +
                                                    " given twice (also as \"" +
                                                    Shortened(earlier.key) + "\")");
        members.push_back({n, item.key(), &item.value()});
    }
    return members;
}

bool Bool(const Json& value, const std::string& where) {
    if (!value.is_boolean()) Fail(where, "expected true or false, found " + Excerpt(value));
    return value.get<bool>();
}

std::string String(const Json& value, const std::string& where) {
    if (!value.is_string()) Fail(where, "expected a string, found " + Excerpt(value));
    return value.get<std::string>();
}

void Flags(const Json& list, const std::string& where, const char* what,
           std::initializer_list<std::pair<const char*, bool*>> words) {
    RequireArray(list, where);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string at = where + "[" + std::to_string(i) + "]";
        const std::string word = String(list[i], at);
        bool* flag = nullptr;
        std::string known;
        for (const auto& [name, into] : words) {
            if (word == name) flag = into;
            known += std::string(known.empty() ? "" : ", ") + name;
        }
        if (!flag) Fail(at, std::string("unknown ") + what + " " + Quoted(word) + " (" + known + ")");
        *flag = true;
    }
}

void Members(const Json& value, const std::string& where,
             std::initializer_list<const char*> allowed) {
    if (!value.is_object()) Fail(where, "expected an object, found " + Excerpt(value));
    for (const auto& item : value.items()) {
        bool known = false;
        for (const char* name : allowed) known = known || item.key() == name;
        if (!known) {
            std::string list;
            for (const char* name : allowed) list += std::string(list.empty() ? "" : ", ") + name;
            Fail(Member(where, item.key()), "unknown member (expected one of: " + list + ")");
        }
    }
}

void RequireArray(const Json& value, const std::string& where) {
    if (!value.is_array()) Fail(where, "expected an array, found " + Excerpt(value));
}

std::map<std::uint8_t, std::uint8_t> RegisterMap(const Json& value, const std::string& where,
                                                 std::uint8_t lo, std::uint8_t hi) {
    if (!value.is_object())
        Fail(where, "expected an object of registers such as {\"0x58\": \"0x71\"}");
    std::map<std::uint8_t, std::uint8_t> regs;
    for (const NumberedMember& reg : NumberedMembers(value, where, 0xFF, "register")) {
        const std::string at = Member(where, reg.key);
        if (reg.number < lo || reg.number > hi)
            Fail(at, "register outside " + Hex(lo) + "-" + Hex(hi));
        regs[std::uint8_t(reg.number)] = std::uint8_t(Number(*reg.value, at, 0xFF));
    }
    return regs;
}

}  // namespace board

}  // namespace sim
