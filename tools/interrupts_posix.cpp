// The native tool's listener: the four signals are blocked in every thread and taken by one
// thread of their own with sigwait. A handler would cut the query's own sleeps short (the
// library's nanosleep returns at a signal), where a blocked signal leaves every wait of the
// query as long as the hardware needs it.
#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <thread>

#include "tools/host.h"
#include "tools/interrupts.h"

namespace interrupts {

namespace {

constexpr struct {
    int number;
    const char* name;
} kSignals[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGQUIT, "SIGQUIT"}};

sigset_t Deferred() {
    sigset_t set;
    sigemptyset(&set);
    for (const auto& s : kSignals) sigaddset(&set, s.number);
    return set;
}

const char* NameOf(int number) {
    for (const auto& s : kSignals)
        if (s.number == number) return s.name;
    return "a signal";
}

// The signal's own default action, as if it had never been deferred.
[[noreturn]] void StopBy(int number) {
    host::RemoveTraceFileNow();
    signal(number, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, number);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(number);
    std::_Exit(128 + number);  // a signal whose default is to go on: stop all the same
}

}  // namespace

void Listen() {
    const sigset_t set = Deferred();
    // Threads started later inherit the mask: only the listener takes these signals.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
        for (;;) {
            int number = 0;
            if (sigwait(&set, &number) != 0) continue;
            if (Hear(NameOf(number)) == Heard::StopNow) StopBy(number);
        }
    }).detach();
}

}  // namespace interrupts
