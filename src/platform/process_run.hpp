// Running a program to its end: started without a shell, with extra
// environment variables, and its exit status (and, when asked, its error
// output) collected.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace tovik::platform {

struct ProcessRun {
    std::filesystem::path program;
    std::vector<std::string> args;
    std::filesystem::path working_dir;
    // Added to (or replacing in) the tool's own environment for this program only.
    std::vector<std::pair<std::string, std::string>> extra_env;
    // False: the program shares the tool's standard streams. True: it reads
    // nothing, its output is dropped and its error output is collected.
    bool capture_error_output = false;
};

struct ProcessExit {
    // The exit code, or the number of the signal that ended the program.
    int code = 0;
    bool signalled = false;
    std::string error_output;

    bool success() const { return !signalled && code == 0; }
};

// The exit code or signal of a status that waitpid() gave for an ended process.
ProcessExit exit_of_wait_status(int status);

// The exit status written for people: "exit code: N" (hexadecimal with "0x"
// when the top bit of the code is set), or "signal: N".
std::string describe_exit(const ProcessExit& exit);

// Starts the program and waits for it to end. The failure is the system's
// error when it cannot be started.
Result<ProcessExit> run_process_and_wait(const ProcessRun& run);

}  // namespace tovik::platform
