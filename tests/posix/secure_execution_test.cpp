// A program made set-user-ID takes none of the variables of the library and its platform from
// the user who runs it: the port lock's folder, a query's time limit, and the Linux hardware
// library's places, forcing and trace file. Shown with copies of the helpers made set-user-ID,
// run as another user. The copies belong to an ordinary user ("nobody"), not to root, so that a
// library that took no variable would still reach no real port: that user may not open
// /dev/port. Needs root (to hand the copies over and to run them as another user) and setpriv;
// skipped without either.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/linux/fake_machine.h"
#include "tests/posix/child_process.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr uid_t kOwner = 65534;  // nobody: the copies run as this user
constexpr uid_t kCaller = 1;     // who runs them
constexpr char kSetpriv[] = "/usr/bin/setpriv";

class SecureExecution : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to make a copy set-user-ID for another user";
        if (access(kSetpriv, X_OK) != 0) GTEST_SKIP() << "needs " << kSetpriv;
        // Both users pass through the machine's folder; the caller may write only where told.
        ASSERT_EQ(chmod(machine_.Folder().Path().c_str(), 0755), 0);
    }

    // A copy of `program`, set-user-ID to the ordinary user.
    std::string SetUserIdCopy(const std::string& program, const std::string& name) {
        const std::string copy = machine_.Folder() / name;
        fs::copy_file(program, copy);
        EXPECT_EQ(chown(copy.c_str(), kOwner, kOwner), 0);
        EXPECT_EQ(chmod(copy.c_str(), 04755), 0);
        return copy;
    }

    // Why a set-user-ID copy does not run in secure execution here; empty when it does. (On a
    // nosuid file system it runs as its caller; a sanitized build's runtime cannot read its
    // own /proc/self/maps in a set-user-ID process, and stops.)
    std::string NotHonoured() {
        const std::string probe = SetUserIdCopy(QUENTAR_SETTINGS_PROBE, "secure-probe");
        bool finished = false;
        const std::string output = RunAsCaller({probe}, {}, &finished);
        return finished && output.find("secure=1\n") != std::string::npos
                   ? ""
                   : "a set-user-ID copy does not run so here: " + output;
    }

    // Runs `argv` as the caller, with `settings` added to the environment.
    std::string RunAsCaller(const std::vector<std::string>& argv,
                            const std::vector<std::string>& settings, bool* finished = nullptr) {
        std::vector<std::string> command = {kSetpriv, "--reuid=" + std::to_string(kCaller),
                                            "--regid=" + std::to_string(kCaller),
                                            "--clear-groups"};
        command.insert(command.end(), argv.begin(), argv.end());
        fixture::ChildProcess run(command, settings, machine_.Folder() / "output");
        const bool ended = run.Finishes(20s);
        if (finished)
            *finished = ended;
        else
            EXPECT_TRUE(ended) << run.Output();
        return run.Output();
    }

    fixture::FakeMachine machine_;
};

TEST_F(SecureExecution, ThePlatformTakesNeitherTheLockFolderNorTheTimeLimit) {
    if (const std::string why = NotHonoured(); !why.empty()) GTEST_SKIP() << why;
    const std::string probe = SetUserIdCopy(QUENTAR_SETTINGS_PROBE, "probe");
    const std::string output = RunAsCaller(
        {probe}, {"QUENTAR_LOCK_DIR=" + machine_.Folder().Path(), "VIVUZORE_QUERY_TIMEOUT=0.25"});
    EXPECT_EQ(output, "secure=1\nlock-folder=/run/quentar\ntime-limit=30000\n");
}

TEST_F(SecureExecution, TheLinuxLibraryTakesNoneOfItsVariables) {
    if (const std::string why = NotHonoured(); !why.empty()) GTEST_SKIP() << why;
    const std::string ask = SetUserIdCopy(QUENTAR_ASK, "ask");
    const std::string writable = machine_.Folder() / "writable";
    fs::create_directory(writable);
    ASSERT_EQ(chmod(writable.c_str(), 0777), 0);
    // Were the variables taken, the port file would be open to the copy's user, and the trace
    // would be written into a folder that user may write.
    ASSERT_EQ(chmod(machine_.PortFile().c_str(), 0666), 0);
    std::vector<std::string> settings = machine_.Environment();
    for (std::string& setting : settings)
        if (setting.rfind("VIVUZORE_TRACE=", 0) == 0)
            setting = "VIVUZORE_TRACE=" + writable + "/trace";
    settings.push_back("VIVUZORE_FORCE=1");
    const std::string output =
        RunAsCaller({ask, QUENTAR_HARDWARE_LIBRARY, "ITE_IT8705F"}, settings);
    EXPECT_NE(output.find("ITE_IT8705F=0\nrefusals 6: port 0x2E: /dev/port: "), std::string::npos)
        << output;
    EXPECT_FALSE(fs::exists(writable + "/trace"));
    EXPECT_EQ(machine_.ChangedPorts(), std::vector<unsigned>{});
}

}  // namespace
