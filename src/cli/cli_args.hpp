// The typed argument records of the nine commands, as the front end hands
// them to each command's run operation. Each record belongs to its command.
#pragma once

#include <variant>

#include "authoring/check_command.hpp"
#include "authoring/init_command.hpp"
#include "authoring/publish_command.hpp"
#include "authoring/test_command.hpp"
#include "config/config_command.hpp"
#include "install/install_command.hpp"
#include "install/setup_command.hpp"
#include "update/self_update_command.hpp"
#include "update/update_command.hpp"

namespace tovik {

// The chosen subcommand, in the order of the command table.
using CliCommand = std::variant<InstallArgs, UpdateArgs, SelfUpdateArgs, PublishArgs, CheckArgs, TestArgs, InitArgs,
                                ConfigArgs, SetupArgs>;

struct Cli {
    CliCommand command;
};

}  // namespace tovik
