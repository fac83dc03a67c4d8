// The run operations of the nine commands. Each owns its argument record and
// returns success or the failure the front end reports.
#pragma once

#include "cli_args.hpp"
#include "manifest/tovik_error.hpp"

namespace tovik {

CommandResult run_install_command(InstallArgs args);
CommandResult run_update_command(UpdateArgs args);
CommandResult run_self_update_command(SelfUpdateArgs args);
CommandResult run_publish_command(PublishArgs args);
CommandResult run_check_command(CheckArgs args);
CommandResult run_test_command(TestArgs args);
CommandResult run_init_command(InitArgs args);
CommandResult run_config_command(ConfigArgs args);
CommandResult run_setup_command(SetupArgs args);

}  // namespace tovik
