// quentar --save-board on fake machines: the real libvivuzore.so over a sysfs tree and a
// stand-in port file, its run saved, and the saved board played by the simulated PC with
// --board: the same answers, evidence and traces. The stand-in file is a chip only as far as a
// file can be one (a read gives what the byte holds, a write changes it), so each machine asks
// what a file plays alike: nothing at the pairs, one Super I/O question, ports a driver holds.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/linux/fake_machine.h"

extern char** environ;

namespace {

using fixture::FakeMachine;
using nlohmann::json;

struct Ran {
    int status = -1;
    std::string out, err;
};

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The tool of the build tree, its output into files of `folder`.
Ran Tool(const std::vector<std::string>& arguments, const fixture::TempFolder& folder) {
    std::vector<char*> argv{const_cast<char*>(QUENTAR_TOOL)};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::string out = folder / "out", err = folder / "err";
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    Ran run;
    if (posix_spawn(&pid, QUENTAR_TOOL, &files, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&files);
    run.out = Read(out);
    run.err = Read(err);
    return run;
}

// Storage controllers at the probes' places, one beyond bus 2, and a Promise controller for the
// scan through mechanism #1. (What a user sees of configuration space, 64 bytes of a file that
// says 256, no file shows: the real-kernel stage asks it.)
const std::vector<fixture::PciFunction> kFunctions = {
    {"00:00.0", 0x8086, 0x2580, 0x06000000},
    {"00:1f.2", 0x8086, 0x2652, 0x01040003},
    {"01:05.0", 0x105A, 0x0D30, 0x01040002, {{0x2C, 0x4D33105A}}},
    {"03:00.0", 0x197B, 0x2363, 0x01060103},
};

constexpr char kBusWindows[] = "0000-0cf7 : PCI Bus 0000:00\n"
                               "0cf8-0cff : PCI conf1\n"
                               "0d00-ffff : PCI Bus 0000:00\n";

struct Machine {
    const char* what;
    std::map<unsigned, std::uint8_t> ports;  // what they read before anything is written
    std::string ioports;
    std::vector<std::string> asked;
    int status;
};

TEST(SavedBoardOnAFakeMachine, ReplaysWithTheSameAnswersAndTraces) {
    const std::vector<std::string> survey{"--survey"};
    const std::vector<std::string> monitor{"--survey", "--mainboard", "R2L650"};
    const Machine machines[] = {
        {"nothing at either Super I/O pair", {{0x2F, 0xFF}, {0x4F, 0xFF}}, kBusWindows, survey, 0},
        {"the same, with the hardware monitor on the SMBus host the file stands for",
         {{0x2F, 0xFF}, {0x4F, 0xFF}}, kBusWindows, monitor, 0},
        {"an ITE chip's bytes at 0x2E/0x2F, asked once, and the storage keys",
         {{0x2F, 0x87}}, kBusWindows,
         {"ITE_IT8705F", "ICH6R_", "W6GX_JMICRON_AHCI", "PROMISE_RAID"}, 0},
        {"the configuration pair and the SMBus host held by drivers",
         {{0x4F, 0xFF}},
         "0000-0cf7 : PCI Bus 0000:00\n  002e-002f : it87\n0cf8-0cff : PCI conf1\n"
         "0d00-ffff : PCI Bus 0000:00\n  e800-e80f : i801_smbus\n",
         monitor, 3},
    };
    for (const Machine& m : machines) {
        SCOPED_TRACE(m.what);
        FakeMachine machine(kFunctions, m.ioports);
        for (const auto& [port, value] : m.ports) machine.SetPort(port, value);
        machine.Folder().Write("sys/class/dmi/id/board_name", "QX-9\n");
        machine.Folder().Write("sys/class/dmi/id/board_serial", "SN-4711\n");
        machine.SetEnvironment();
        const std::string saved = machine.Folder() / "saved.json";
        std::vector<std::string> arguments = m.asked;
        arguments.insert(arguments.end(), {"--json", "--trace", "--save-board", saved});
        const Ran run = Tool(arguments, machine.Folder());
        ASSERT_EQ(run.status, m.status) << run.err;
        EXPECT_EQ(run.err.find("note"), std::string::npos) << run.err;

        arguments = m.asked;
        arguments.insert(arguments.end(), {"--json", "--trace", "--board", saved});
        const Ran replay = Tool(arguments, machine.Folder());
        EXPECT_EQ(replay.status, m.status) << replay.err;
        json was = json::parse(run.out), now = json::parse(replay.out);
        EXPECT_EQ(was["backend"]["kind"], "hardware");
        was.erase("backend");
        now.erase("backend");
        EXPECT_EQ(was.size(), now.size());
        for (auto item = was.begin(); item != was.end(); ++item)
            EXPECT_TRUE(item.key() == "answers" || item.value() == now[item.key()]) << item.key();
        ASSERT_EQ(was["answers"].size(), now["answers"].size());
        for (std::size_t i = 0; i < was["answers"].size(); ++i)
            EXPECT_EQ(was["answers"][i], now["answers"][i]) << was["answers"][i]["query"];

        const std::string board = Read(saved);
        EXPECT_NE(board.find("\"board_name\": \"QX-9\""), std::string::npos) << board;
        for (const std::string& secret : {std::string("SN-4711"), machine.Folder().Path()})
            EXPECT_EQ(board.find(secret), std::string::npos) << secret;
    }
}

}  // namespace
