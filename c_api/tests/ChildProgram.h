#pragma once
// A test program run as a child process: started with its arguments, its
// standard error optionally in a file, and waited for with a limit.
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

extern char** environ;

namespace VxlTest {

struct ChildProgram {
    pid_t Pid = -1;
    // The file that holds the child's standard error, or "" when it shares
    // the test's.
    std::string Stderr;
};

// Starts Program with Arguments; StderrFile, if not empty, receives its
// standard error. A child that could not be started has Pid -1.
inline ChildProgram startChild(std::string Program, std::vector<std::string> Arguments,
                               const std::string& StderrFile = std::string())
{
    std::vector<char*> Argv{&Program[0]};
    for (std::string& Argument : Arguments) {
        Argv.push_back(&Argument[0]);
    }
    Argv.push_back(nullptr);
    posix_spawn_file_actions_t Actions;
    ::posix_spawn_file_actions_init(&Actions);
    if (!StderrFile.empty()) {
        ::posix_spawn_file_actions_addopen(&Actions, 2, StderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    ChildProgram Child;
    Child.Stderr = StderrFile;
    if (::posix_spawn(&Child.Pid, Program.c_str(), &Actions, nullptr, Argv.data(), environ) != 0) {
        Child.Pid = -1;
    }
    ::posix_spawn_file_actions_destroy(&Actions);
    return Child;
}

// Waits until the child has ended and says how, as text: "" for exit status
// 0. A child that has not ended by Limit is killed and reported as hanging.
inline std::string childOutcome(const ChildProgram& Child, std::chrono::steady_clock::time_point Limit)
{
    if (Child.Pid < 0) {
        return "not started";
    }
    int Status = 0;
    while (::waitpid(Child.Pid, &Status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > Limit) {
            ::kill(Child.Pid, SIGKILL);
            ::waitpid(Child.Pid, &Status, 0);
            return "hang";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (WIFSIGNALED(Status)) {
        return "signal " + std::to_string(WTERMSIG(Status));
    }
    if (!WIFEXITED(Status)) {
        return "status " + std::to_string(Status);
    }
    return WEXITSTATUS(Status) == 0 ? std::string() : "exit status " + std::to_string(WEXITSTATUS(Status));
}

} // namespace VxlTest
