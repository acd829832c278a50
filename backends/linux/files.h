// Reading the small text files and the folders of procfs and sysfs into buffers of the
// caller's: the C library's opendir allocates its own for every folder, and a query may not
// allocate.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace linuxhw {

// The file at `path` into `buffer`, NUL-terminated: its length, or -1 with `error` set when it
// cannot be read. `cut` says that the file holds more than fits, which is left unread.
inline long ReadWhole(const char* path, char* buffer, std::size_t size, int& error, bool& cut) {
    cut = false;
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    std::size_t length = 0;
    ssize_t got = 0;
    while (length + 1 < size && (got = read(fd, buffer + length, size - 1 - length)) > 0)
        length += std::size_t(got);
    error = got < 0 ? errno : 0;
    if (got > 0) {
        char more;
        cut = read(fd, &more, 1) > 0;
    }
    close(fd);
    buffer[length] = '\0';
    return error ? -1 : long(length);
}

// Calls `visit(name, type)` (type as dirent's d_type) for each entry of the folder at `path`, in
// the order the kernel lists them, through `buffer` (a few entries' worth at the least), until
// `visit` answers false. 0, or the error that kept the folder from being listed.
template <class Visit>
int ListFolder(const char* path, char* buffer, std::size_t size, Visit visit) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_DIRECTORY);
    if (fd < 0) return errno;
    int error = 0;
    for (bool more = true; more;) {
        const ssize_t got = getdents64(fd, buffer, size);
        if (got <= 0) {
            error = got < 0 ? errno : 0;
            break;
        }
        for (ssize_t at = 0; more && at < got;) {
            unsigned short length;
            std::memcpy(&length, buffer + at + offsetof(dirent64, d_reclen), sizeof length);
            const unsigned char type =
                static_cast<unsigned char>(buffer[at + offsetof(dirent64, d_type)]);
            more = visit(std::string_view(buffer + at + offsetof(dirent64, d_name)), type);
            at += length;
        }
    }
    close(fd);
    return error;
}

}  // namespace linuxhw
