// The `test` command: its argument record and run operation.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "manifest/tovik_error.hpp"

namespace tovik {

struct TestArgs {
    std::optional<std::filesystem::path> dir;
    std::optional<std::string> pkg_type;
    std::optional<std::string> platform;
    bool manifest_only = false;
    std::optional<std::filesystem::path> work_dir;
    bool keep = false;
    bool json = false;
    bool operator==(const TestArgs&) const = default;
};

CommandResult run_test_command(TestArgs args);

}  // namespace tovik
