// How refusals are worded: "port 0x2E: /dev/port: permission denied".
#pragma once

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace linuxhw {

inline std::string Hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

// "PATH: no such file or directory": the system's message, in lower case as it follows a colon.
inline std::string SystemError(const std::string& path, int error) {
    std::string message = std::strerror(error);
    if (!message.empty()) message[0] = char(std::tolower(static_cast<unsigned char>(message[0])));
    return path + ": " + message;
}

}  // namespace linuxhw
