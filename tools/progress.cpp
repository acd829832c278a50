#include "tools/progress.h"

namespace tool {

namespace {
using Clock = std::chrono::steady_clock;
constexpr auto kFirstLine = std::chrono::seconds(1);
constexpr auto kLook = std::chrono::seconds(1);    // how often what it waits on is looked at
constexpr auto kRepeat = std::chrono::seconds(5);  // a line at least this often
}  // namespace

std::string ProgressLine(const std::string& query, const std::optional<std::string>& waitingOn,
                         long long seconds) {
    return "quentar: " + query + ": " + waitingOn.value_or("still asking") + ", " +
           std::to_string(seconds) + " s so far\n";
}

Progress::Progress(WaitingOn waitingOn, Say say)
    : waitingOn_(std::move(waitingOn)), say_(std::move(say)), watcher_([this] { Watch(); }) {}

Progress::~Progress() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    watcher_.join();
}

void Progress::Begin(const std::string& query) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        asking_ = true;
        ++question_;
        query_ = query;
        started_ = Clock::now();
    }
    changed_.notify_all();
}

void Progress::End() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        asking_ = false;
    }
    changed_.notify_all();
}

void Progress::Watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        if (!asking_) {
            changed_.wait(lock, [this] { return stopping_ || asking_; });
            continue;
        }
        const unsigned question = question_;
        const std::string query = query_;
        const Clock::time_point started = started_;
        const auto ended = [&] { return stopping_ || !asking_ || question_ != question; };
        std::optional<Clock::time_point> lastLine;
        std::optional<std::string> lastWaitingOn;
        for (Clock::time_point next = started + kFirstLine;; next += kLook) {
            if (changed_.wait_until(lock, next, ended)) break;
            // The library is asked without the lock, so that the question's end is not held up.
            lock.unlock();
            const std::optional<std::string> waitingOn =
                waitingOn_ ? waitingOn_() : std::optional<std::string>();
            lock.lock();
            if (ended()) break;
            const Clock::time_point now = Clock::now();
            if (lastLine && waitingOn == lastWaitingOn && now - *lastLine < kRepeat) continue;
            lastLine = now;
            lastWaitingOn = waitingOn;
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - started);
            say_(ProgressLine(query, waitingOn, seconds.count()));
        }
    }
}

}  // namespace tool
