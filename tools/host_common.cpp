// The parts of the host layer that standard C gives alike on every platform: standard output
// and error, input files, and the trace file read as it grows.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/host.h"
#include "tools/text.h"

namespace host {

namespace {
std::optional<std::string> outputFailure;
}  // namespace

// A query, a path or a board file's text may hold bytes that are not UTF-8; what goes out
// is UTF-8 all the same, with U+FFFD for such a byte, as in the JSON output.
void Out(const std::string& text) {
    const std::string valid = tool::ValidUtf8(text);
    if (std::fwrite(valid.data(), 1, valid.size(), stdout) == valid.size()) return;
    if (ReaderHasGone()) throw ReaderGone{};
    if (!outputFailure) outputFailure = std::strerror(errno);
}

void Err(const std::string& text) {
    const std::string valid = tool::ValidUtf8(text);
    std::fwrite(valid.data(), 1, valid.size(), stderr);
    std::fflush(stderr);
}

void Flush() {
    if (std::fflush(stdout) == 0) return;
    if (ReaderHasGone()) throw ReaderGone{};
    if (!outputFailure) outputFailure = std::strerror(errno);
}

std::optional<std::string> OutputFailure() {
    Flush();
    if (std::ferror(stdout) && !outputFailure) outputFailure = "write error";
    return outputFailure;
}

std::FILE* OpenInput(const std::string& path, std::string& why) {
    std::FILE* file = path == "-" ? stdin : OpenFile(path, "rb");
    if (!file) why = std::strerror(errno);
    return file;
}

void CloseInput(std::FILE* file) {
    if (file != stdin) std::fclose(file);
}

std::vector<std::string> TraceFile::NewLines() {
    std::vector<std::string> lines;
    std::FILE* in = OpenFile(path_, "rb");
    if (!in) return lines;
    if (SeekFile(in, offset_)) {
        char chunk[4096];
        std::size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) {
            offset_ += static_cast<long long>(n);
            partial_.append(chunk, n);
        }
    }
    std::fclose(in);
    std::size_t start = 0, end;
    while ((end = partial_.find('\n', start)) != std::string::npos) {
        std::size_t length = end - start;
        if (length && partial_[end - 1] == '\r') --length;
        lines.push_back(partial_.substr(start, length));
        start = end + 1;
    }
    partial_.erase(0, start);  // a line the library is still writing
    return lines;
}

}  // namespace host
