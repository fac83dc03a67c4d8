// The `publish` command: its argument record and run operation.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "manifest/tovik_error.hpp"

namespace tovik {

struct PublishArgs {
    std::optional<std::filesystem::path> dir;
    std::optional<std::filesystem::path> config;
    bool dry_run = false;
    std::optional<std::string> platform;
    bool manifest_only = false;
    bool skip_check = false;
    bool force = false;
    bool json = false;
    bool operator==(const PublishArgs&) const = default;
};

CommandResult run_publish_command(PublishArgs args);

}  // namespace tovik
