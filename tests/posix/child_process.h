// A program run by a test in a process of its own, with its output in a file. The destructor
// kills a child that is still running, so a failed test leaves no process behind.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fixture {

class ChildProcess {
public:
    // `settings` ("NAME=VALUE") are added to this process's environment, replacing a variable
    // of the same name; "NAME=" alone removes it. `output` receives stdout and stderr.
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& settings,
                 const std::string& output, const std::string& folder = ".")
        : output_(output) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            bool replaced = false;
            for (const std::string& s : settings)
                replaced = replaced || entry.compare(0, s.find('=') + 1, s, 0, s.find('=') + 1) == 0;
            if (!replaced) env.push_back(entry);
        }
        for (const std::string& s : settings)
            if (s.back() != '=') env.push_back(s);
        std::vector<char*> args, envp;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        args.push_back(nullptr);
        envp.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0 || chdir(folder.c_str()) != 0)
                _exit(127);
            execve(args[0], args.data(), envp.data());
            _exit(127);
        }
    }
    ~ChildProcess() {
        if (Running()) Kill();
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }

    bool Running() {
        if (pid_ <= 0 || exited_) return false;
        if (waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
        return !exited_;
    }
    // True when the child ended by itself within `limit`, with exit status 0.
    bool Finishes(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (Running() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return exited_ && WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
    }
    void Kill() {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
        exited_ = true;
    }
    std::string Output() const {
        std::ifstream in(output_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::string output_;
    pid_t pid_ = -1;
    int status_ = 0;
    bool exited_ = false;
};

}  // namespace fixture
