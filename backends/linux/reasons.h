// How refusals are worded ("port 0x2E: /dev/port: permission denied"), and the trace lines
// that carry them: written into buffers of the library's own, and only when a refusal is made
// or a line traced, so that an ordinary access neither formats nor allocates.
#pragma once

#include <string.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace linuxhw {

// The longest reason: a path, and a few words about it.
inline constexpr std::size_t kReasonSize = 4096 + 256;

// Text appended to a fixed buffer and kept NUL-terminated; what does not fit is cut, and Cut()
// says so (a path that was cut must not be opened).
class Words {
public:
    Words(char* buffer, std::size_t size) : at_(buffer), begin_(buffer), end_(buffer + size - 1) {
        *at_ = '\0';
    }
    template <std::size_t N>
    explicit Words(char (&buffer)[N]) : Words(buffer, N) {}
    Words(const Words&) = delete;
    Words& operator=(const Words&) = delete;

    Words& operator<<(std::string_view text) {
        const std::size_t room = std::size_t(end_ - at_);
        const std::size_t n = text.size() < room ? text.size() : room;
        cut_ = cut_ || n < text.size();
        std::memcpy(at_, text.data(), n);
        at_ += n;
        *at_ = '\0';
        return *this;
    }
    Words& operator<<(char c) { return *this << std::string_view(&c, 1); }

    // As "%llu" writes it.
    Words& Decimal(unsigned long long value) {
        char digits[24];
        char* first = digits + sizeof digits;
        do *--first = char('0' + value % 10);
        while (value /= 10);
        return *this << std::string_view(first, std::size_t(digits + sizeof digits - first));
    }
    // As "0x%X" writes it; with `upper` false, as "0x%0*lx" writes it with `width` digits at the
    // least.
    Words& Hex(unsigned long value, bool upper = true, int width = 1) {
        const char* const kDigits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
        char digits[2 * sizeof value];
        char* first = digits + sizeof digits;
        do *--first = kDigits[value & 0xF];
        while ((value >>= 4) || digits + sizeof digits - first < width);
        return *this << "0x"
                     << std::string_view(first, std::size_t(digits + sizeof digits - first));
    }
    // "PATH: no such file or directory": the system's message, in lower case as it follows a
    // colon.
    Words& SystemError(std::string_view path, int error) {
        char buffer[256];
        const char* message = strerror_r(error, buffer, sizeof buffer);  // GNU: never allocates
        char* const start = at_;
        *this << path << ": " << message;
        char* const first = start + path.size() + 2;
        if (first < at_) *first = char(std::tolower(static_cast<unsigned char>(*first)));
        return *this;
    }

    const char* c_str() const { return begin_; }
    std::string_view View() const { return {begin_, std::size_t(at_ - begin_)}; }
    std::size_t size() const { return std::size_t(at_ - begin_); }
    bool Cut() const { return cut_; }

private:
    char* at_;
    char* begin_;
    char* end_;  // room for the NUL
    bool cut_ = false;
};

}  // namespace linuxhw
