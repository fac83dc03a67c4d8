// Runs a command's run operation with the console captured.
#pragma once

#include <string>
#include <utility>

#include "manifest/tovik_error.hpp"
#include "base/console.hpp"

namespace tovik::test_support {

struct CommandRun {
    CommandResult result;
    std::string out;
    std::string err;
};

template <class Args>
CommandRun run_captured(CommandResult (*run)(Args), Args args) {
    ScopedConsoleCapture capture;
    CommandResult result = run(std::move(args));
    return {std::move(result), capture.out(), capture.err()};
}

}  // namespace tovik::test_support
