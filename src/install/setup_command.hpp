// The `setup` command (the tool installing itself): its argument record and run operation.
#pragma once

#include <filesystem>
#include <optional>

#include "manifest/tovik_error.hpp"

namespace tovik {

struct SetupArgs {
    bool offline = false;
    std::optional<std::filesystem::path> dir;
    bool no_path = false;
    bool json = false;
    bool operator==(const SetupArgs&) const = default;
};

CommandResult run_setup_command(SetupArgs args);

}  // namespace tovik
