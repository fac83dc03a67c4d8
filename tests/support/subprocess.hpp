// Runs a program and collects its exit code and both output streams apart.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tovik::testing {

struct ProcessResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

struct ProcessOptions {
    std::optional<std::filesystem::path> cwd;
    std::map<std::string, std::string> set_env;  // added to (or replacing in) the current environment
    std::vector<std::string> unset_env;
    std::string stdin_text;
    // Started with SIGCHLD ignored, as a parent that ignores it passes it on.
    bool ignore_child_signal = false;
};

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options = {});

// Runs the built `tovik` program.
ProcessResult run_tovik(const std::vector<std::string>& args, const ProcessOptions& options = {});

}  // namespace tovik::testing
