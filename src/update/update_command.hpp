// The `update` command: its argument record and run operation.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "manifest/tovik_error.hpp"

namespace tovik {

struct UpdateArgs {
    bool all = false;
    std::optional<std::string> pkg_types;
    bool check = false;
    bool offline = false;
    bool discover = false;
    bool init = false;
    bool startup = false;
    bool auto_ = false;  // `--auto`
    bool force = false;
    std::optional<std::filesystem::path> dir;
    bool gui = false;
    bool json = false;
    bool operator==(const UpdateArgs&) const = default;
};

CommandResult run_update_command(UpdateArgs args);

}  // namespace tovik
