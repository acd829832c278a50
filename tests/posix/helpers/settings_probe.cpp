// Prints what the POSIX platform takes from its environment, one "name=value" a line: whether
// the program runs in secure execution (set-user-ID, AT_SECURE), the port lock's folder, and a
// query's time limit in milliseconds.
//   quentar_settings_probe
#include <sys/auxv.h>

#include <cstdio>

#include "platform/port_lock.h"
#include "platform/time_limit.h"

int main() {
    std::printf("secure=%lu\n", getauxval(AT_SECURE));
    std::printf("lock-folder=%s\n", platform::portlock::Folder());
    std::printf("time-limit=%llu\n",
                static_cast<unsigned long long>(platform::timelimit::LimitMs()));
    return 0;
}
