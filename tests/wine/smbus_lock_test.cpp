// The system-wide SMBus lock "VORTSmbEvent" around the W83791SD queries of the real QUENTAR.dll:
// a query waits while another process holds it, the event the module makes itself is held for
// the whole of a query, and a thousand queries give it back and leave no handle behind.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/wine/wine_support.h"

namespace {

struct Query {
    wine::Quentar* quentar;
    const char* text;
    int answer = -1;
};

DWORD WINAPI AskOnThread(LPVOID parameter) {
    Query* q = static_cast<Query*>(parameter);
    q->answer = q->quentar->Ask(q->text);
    return 0;
}

LONGLONG FileSize(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return -1;
    return (LONGLONG(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// A helper program beside the tests, started with the names of two events this test makes:
// one the helper sets when it is ready, one the test sets to let it finish, then ARGUMENTS.
class Helper {
public:
    Helper(const char* program, const std::string& arguments = "") {
        const std::string tag = std::string(program) + "-" + std::to_string(GetCurrentProcessId());
        const std::string readyName = "QuentarTestReady-" + tag;
        const std::string finishName = "QuentarTestFinish-" + tag;
        ready_ = CreateEventA(nullptr, TRUE, FALSE, readyName.c_str());
        finish_ = CreateEventA(nullptr, TRUE, FALSE, finishName.c_str());
        std::string command = std::string(program) + " " + readyName + " " + finishName +
                              (arguments.empty() ? "" : " " + arguments);
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        const std::string path = wine::BesideTests(program);
        if (!CreateProcessA(path.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr,
                            nullptr, &startup, &process_))
            process_ = {};
    }
    ~Helper() {
        if (process_.hProcess) {
            SetEvent(finish_);
            if (WaitForSingleObject(process_.hProcess, 10000) != WAIT_OBJECT_0)
                TerminateProcess(process_.hProcess, 9);
            CloseHandle(process_.hProcess);
            CloseHandle(process_.hThread);
        }
        CloseHandle(ready_);
        CloseHandle(finish_);
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    bool Started() const { return process_.hProcess != nullptr; }
    bool Ready() { return WaitForSingleObject(ready_, 20000) == WAIT_OBJECT_0; }
    // Tells the helper to finish; its exit status, or -1 when it did not end in time.
    int Finish() {
        SetEvent(finish_);
        DWORD code = 1;
        if (WaitForSingleObject(process_.hProcess, 10000) != WAIT_OBJECT_0 ||
            !GetExitCodeProcess(process_.hProcess, &code))
            return -1;
        return int(code);
    }

private:
    HANDLE ready_ = nullptr, finish_ = nullptr;
    PROCESS_INFORMATION process_{};
};

TEST(SmbusLock, AQueryWaitsWhileAnotherProcessHoldsTheEvent) {
    // helpers/smbus_event_holder.cpp takes the SMBus event and keeps it until it may finish.
    Helper holder("smbus_event_holder.exe");
    ASSERT_TRUE(holder.Started());
    ASSERT_TRUE(holder.Ready());
    wine::SmbusLockWatch lock;  // opens the event that the holder made and holds
    ASSERT_TRUE(lock.Opened());

    const wine::TraceFile traceFile("quentar-smbus-lock");
    const std::string& trace = traceFile.Path();
    SetEnvironmentVariableA("VIVUZORE_SIM_TRACE", trace.c_str());
    {
        wine::Quentar quentar("board-r2l650.json");
        SetEnvironmentVariableA("VIVUZORE_SIM_TRACE", nullptr);
        ASSERT_TRUE(quentar.Loaded());
        const LONGLONG afterAttach = FileSize(trace);
        ASSERT_GT(afterAttach, 0);  // the snapshot's configuration reads

        Query query{&quentar, "WINBOND_W83791SD_R2L650"};
        HANDLE thread = CreateThread(nullptr, 0, AskOnThread, &query, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        EXPECT_EQ(WaitForSingleObject(thread, 1500), WAIT_TIMEOUT) << "did not wait for the lock";
        EXPECT_EQ(FileSize(trace), afterAttach) << "the SMBus was driven without the lock";

        EXPECT_EQ(holder.Finish(), 0);
        ASSERT_EQ(WaitForSingleObject(thread, 20000), WAIT_OBJECT_0);
        CloseHandle(thread);
        EXPECT_EQ(query.answer, 1);
        EXPECT_GT(FileSize(trace), afterAttach);
    }
    EXPECT_TRUE(lock.GivenBack());
}

// No test makes the event here: the module's own CreateEvent does, and a program watching
// it from outside (helpers/smbus_event_watch.cpp) sees an auto-reset event, held without a
// break for a T9D740 query (eight transactions on host B, at least 40 ms of waits each) and
// signalled again once the query has returned.
TEST(SmbusLock, TheModulesOwnEventIsHeldForTheWholeQueryAndGivenBack) {
    if (HANDLE other = OpenEventA(SYNCHRONIZE, FALSE, "VORTSmbEvent")) {
        CloseHandle(other);
        FAIL() << "another process holds VORTSmbEvent open: the module would not make it";
    }
    Helper watch("smbus_event_watch.exe", "200");
    ASSERT_TRUE(watch.Started());
    ASSERT_TRUE(watch.Ready());
    {
        wine::Quentar quentar("board-t9d740.json");
        ASSERT_TRUE(quentar.Loaded());
        EXPECT_EQ(quentar.Ask("WINBOND_W83791SD_T9D740"), 1);
    }
    const int status = watch.Finish();
    const char* kMeanings[] = {"", "", "a bad command line", "no event appeared",
                               "a manual-reset event", "held for less than the query",
                               "given back and taken again during the query", "not given back"};
    EXPECT_EQ(status, 0) << (status >= 2 && status <= 7 ? kMeanings[status] : "no exit");
}

// A new handle takes the lowest free slot of the handle table, so a probe handle made after
// the queries lands where one made before them did, unless the queries left a handle open.
HANDLE ProbeHandle() {
    HANDLE probe = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    CloseHandle(probe);
    return probe;
}

TEST(SmbusLock, AThousandQueriesGiveTheLockBackAndLeaveNoHandleBehind) {
    wine::SmbusLockWatch lock;
    ASSERT_TRUE(lock.Opened());
    wine::Quentar quentar("board-r2l650.json");
    ASSERT_TRUE(quentar.Loaded());
    ASSERT_EQ(quentar.Ask("WINBOND_W83791SD_R2L650"), 1);
    ASSERT_TRUE(lock.GivenBack());
    const HANDLE before = ProbeHandle();
    int answered = 0, keptTheLock = 0;
    for (int i = 0; i < 1000; ++i) {
        answered += quentar.Ask("WINBOND_W83791SD_R2L650");
        keptTheLock += !lock.GivenBack();
    }
    EXPECT_EQ(answered, 1000);
    EXPECT_EQ(keptTheLock, 0);
    EXPECT_EQ(ProbeHandle(), before);

    // The probe does notice a handle left open.
    HANDLE leaked = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    EXPECT_NE(ProbeHandle(), before);
    CloseHandle(leaked);
}

}  // namespace
