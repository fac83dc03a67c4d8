// The `install` command: its argument record and run operation.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "manifest/tovik_error.hpp"

namespace tovik {

struct InstallArgs {
    std::optional<std::string> pkg_type;
    std::optional<std::string> name;
    std::optional<std::string> version;
    std::optional<std::filesystem::path> dir;
    bool gui = false;
    bool force = false;
    bool launch = false;
    bool no_init = false;
    bool offline = false;
    bool json = false;
    bool operator==(const InstallArgs&) const = default;
};

CommandResult run_install_command(InstallArgs args);

}  // namespace tovik
