// The `config` command: its subcommand records and run operation.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "manifest/tovik_error.hpp"

namespace tovik {

namespace config_command {
struct List {
    bool json = false;
    bool operator==(const List&) const = default;
};
struct Get {
    std::string key;
    // Matters for the two secret keys alone; the others are printed in full either way.
    bool reveal = false;
    bool json = false;
    bool operator==(const Get&) const = default;
};
struct Set {
    std::string key;
    // When absent, a secret key is prompted for and a key that is not secret is a usage error.
    std::optional<std::string> value;
    bool json = false;
    bool operator==(const Set&) const = default;
};
struct Unset {
    std::string key;
    bool operator==(const Unset&) const = default;
};
struct Path {
    bool json = false;
    bool operator==(const Path&) const = default;
};
}  // namespace config_command

using ConfigCommand = std::variant<config_command::List, config_command::Get, config_command::Set,
                                   config_command::Unset, config_command::Path>;

struct ConfigArgs {
    // A default-made value holds `List`, the first alternative, so reordering the variant changes
    // the default subcommand.
    ConfigCommand command;
    bool operator==(const ConfigArgs&) const = default;
};

CommandResult run_config_command(ConfigArgs args);

}  // namespace tovik
