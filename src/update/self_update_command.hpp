// The `self-update` command: its argument record and run operation.
#pragma once

#include <string>

#include "manifest/tovik_error.hpp"

namespace tovik {

struct SelfUpdateArgs {
    bool check = false;
    bool force = false;
    std::string source = "s3";
    bool json = false;
    bool operator==(const SelfUpdateArgs&) const = default;
};

CommandResult run_self_update_command(SelfUpdateArgs args);

}  // namespace tovik
