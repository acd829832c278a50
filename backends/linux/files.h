// Reading the small text files of procfs and sysfs.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace linuxhw {

// The whole file at `path` into `text`; false with `error` set when it cannot be read to its end.
inline bool ReadWhole(const std::string& path, std::string& text, int& error) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = errno;
        return false;
    }
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, std::size_t(got));
    error = got < 0 ? errno : 0;
    close(fd);
    return got == 0;
}

}  // namespace linuxhw
