// The `init` command: its argument record and run operation.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "manifest/tovik_error.hpp"

namespace tovik {

struct InitArgs {
    std::string pkg_type = "app";
    std::optional<std::string> name;
    std::string version = "0.1.0";
    std::optional<std::filesystem::path> dir;
    bool no_exports = false;
    bool force = false;
    bool json = false;
    bool operator==(const InitArgs&) const = default;
};

CommandResult run_init_command(InitArgs args);

}  // namespace tovik
