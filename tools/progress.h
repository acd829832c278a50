// Progress on standard error while a question takes long: a line once it has taken more than a
// second, again whenever what it waits on changes, and every few seconds while it lasts
// ("WINBOND_W83791SD_T9D740: SMBus host at 0xE600 busy, 12 s so far"). A watcher thread that
// sleeps until the next of those moments or until the question ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tool {

class Progress {
public:
    // What the running question waits on now, in words, or nullopt when the library cannot say
    // (or it waits on nothing in particular); called from the watcher thread.
    using WaitingOn = std::function<std::optional<std::string>()>;
    using Say = std::function<void(const std::string& line)>;

    Progress(WaitingOn waitingOn, Say say);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void Begin(const std::string& query);
    void End();

private:
    void Watch();

    const WaitingOn waitingOn_;
    const Say say_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    bool asking_ = false;
    unsigned question_ = 0;  // counts Begin calls: which question the watcher watches
    std::string query_;
    std::chrono::steady_clock::time_point started_;
    std::thread watcher_;
};

// The line for a question that has taken `seconds` so far.
std::string ProgressLine(const std::string& query, const std::optional<std::string>& waitingOn,
                         long long seconds);

}  // namespace tool
