// The system-wide SMBus lock "VORTSmbEvent" around the W83791SD queries of the real QUENTAR.dll:
// a query waits while another process holds it, and a thousand queries give it back and leave
// no handle behind.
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

// The holder process of helpers/smbus_event_holder.cpp, which takes the SMBus event and
// keeps it until Release().
class Holder {
public:
    Holder() {
        const std::string tag = std::to_string(GetCurrentProcessId());
        readyName_ = "QuentarTestHolderReady-" + tag;
        releaseName_ = "QuentarTestHolderRelease-" + tag;
        ready_ = CreateEventA(nullptr, TRUE, FALSE, readyName_.c_str());
        release_ = CreateEventA(nullptr, TRUE, FALSE, releaseName_.c_str());
        std::string command =
            "smbus_event_holder.exe " + readyName_ + " " + releaseName_;
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        const std::string program = wine::BesideTests("smbus_event_holder.exe");
        if (!CreateProcessA(program.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr,
                            nullptr, &startup, &process_))
            process_ = {};
    }
    ~Holder() {
        if (process_.hProcess) {
            SetEvent(release_);
            if (WaitForSingleObject(process_.hProcess, 10000) != WAIT_OBJECT_0)
                TerminateProcess(process_.hProcess, 9);
            CloseHandle(process_.hProcess);
            CloseHandle(process_.hThread);
        }
        CloseHandle(ready_);
        CloseHandle(release_);
    }
    bool Started() const { return process_.hProcess != nullptr; }
    bool HoldsTheEvent() { return WaitForSingleObject(ready_, 20000) == WAIT_OBJECT_0; }
    // Lets go of the event; true when the holder then ended normally.
    bool Release() {
        SetEvent(release_);
        DWORD code = 1;
        return WaitForSingleObject(process_.hProcess, 10000) == WAIT_OBJECT_0 &&
               GetExitCodeProcess(process_.hProcess, &code) && code == 0;
    }

private:
    std::string readyName_, releaseName_;
    HANDLE ready_ = nullptr, release_ = nullptr;
    PROCESS_INFORMATION process_{};
};

TEST(SmbusLock, AQueryWaitsWhileAnotherProcessHoldsTheEvent) {
    Holder holder;
    ASSERT_TRUE(holder.Started());
    ASSERT_TRUE(holder.HoldsTheEvent());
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

        EXPECT_TRUE(holder.Release());
        ASSERT_EQ(WaitForSingleObject(thread, 20000), WAIT_OBJECT_0);
        CloseHandle(thread);
        EXPECT_EQ(query.answer, 1);
        EXPECT_GT(FileSize(trace), afterAttach);
    }
    EXPECT_TRUE(lock.GivenBack());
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
