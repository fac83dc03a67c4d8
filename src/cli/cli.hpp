// The command-line front end: definition, extraction of the argument records,
// dispatch and exit.
#pragma once

#include <CLI/CLI.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/tool_version.hpp"
#include "cli/cli_args.hpp"
#include "manifest/tovik_error.hpp"

namespace tovik {

inline constexpr const char* kToolVersion = tool_version;
inline constexpr const char* kToolAbout = "Design software package management tool";

// The whole command-line definition, built afresh on every call.
std::unique_ptr<CLI::App> build_cli_command();

// Definition operations: add a record's arguments to its subcommand.
CLI::App* define_install_args(CLI::App* cmd);
CLI::App* define_update_args(CLI::App* cmd);
CLI::App* define_self_update_args(CLI::App* cmd);
CLI::App* define_setup_args(CLI::App* cmd);
CLI::App* define_publish_args(CLI::App* cmd);
CLI::App* define_check_args(CLI::App* cmd);
CLI::App* define_test_args(CLI::App* cmd);
CLI::App* define_init_args(CLI::App* cmd);
CLI::App* define_config_args(CLI::App* cmd);
CLI::App* define_config_subcommands(CLI::App* cmd);

// Extraction operations: a parsed subcommand in, its record or a parser error out.
template <class T>
using Extracted = std::expected<T, CLI::Error>;
Extracted<InstallArgs> extract_install_args(const CLI::App& parsed);
Extracted<UpdateArgs> extract_update_args(const CLI::App& parsed);
Extracted<SelfUpdateArgs> extract_self_update_args(const CLI::App& parsed);
Extracted<SetupArgs> extract_setup_args(const CLI::App& parsed);
Extracted<PublishArgs> extract_publish_args(const CLI::App& parsed);
Extracted<CheckArgs> extract_check_args(const CLI::App& parsed);
Extracted<TestArgs> extract_test_args(const CLI::App& parsed);
Extracted<InitArgs> extract_init_args(const CLI::App& parsed);
Extracted<ConfigArgs> extract_config_args(const CLI::App& parsed);
Extracted<ConfigCommand> extract_config_command(const CLI::App& parsed);

// What parsing a command line came to.
struct ParseExit {
    int code;             // 0 for help and version, 2 for usage errors
    std::string out;      // text for standard output
    std::string err;      // text for standard error
};
// Parses `args` (the program path first) into a `Cli`, or says how the process ends.
std::expected<Cli, ParseExit> parse_command_line(const std::vector<std::string>& args);

// The run operation of each command; tests replace entries.
struct CommandTable {
    std::function<CommandResult(InstallArgs)> install;
    std::function<CommandResult(UpdateArgs)> update;
    std::function<CommandResult(SelfUpdateArgs)> self_update;
    std::function<CommandResult(PublishArgs)> publish;
    std::function<CommandResult(CheckArgs)> check;
    std::function<CommandResult(TestArgs)> test;
    std::function<CommandResult(InitArgs)> init;
    std::function<CommandResult(ConfigArgs)> config;
    std::function<CommandResult(SetupArgs)> setup;
};
CommandTable default_command_table();

// Hands the record to its run operation.
CommandResult dispatch_command(Cli cli, const CommandTable& table);

// The whole program: returns the process exit code.
int run_program(const std::vector<std::string>& args, const CommandTable& table);

// The program's main routine.
int cli_main(int argc, char** argv);

}  // namespace tovik
