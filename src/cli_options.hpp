// Small helpers shared by the definition and extraction operations: every
// argument has a long form only, takes at most one value, and may be given
// once.
#pragma once

#include <CLI/CLI.hpp>

#include <expected>
#include <filesystem>
#include <initializer_list>
#include <utility>
#include <optional>
#include <string>

namespace tovik::cli_options {

CLI::Option* add_flag(CLI::App* cmd, const std::string& long_name, const std::string& help = "");
CLI::Option* add_value(CLI::App* cmd, const std::string& long_name, const std::string& value_name,
                       const std::string& help = "");
CLI::Option* add_value_with_default(CLI::App* cmd, const std::string& long_name, const std::string& value_name,
                                    const std::string& default_value, const std::string& help = "");
CLI::Option* add_positional(CLI::App* cmd, const std::string& value_name, const std::string& help = "",
                            bool required = false);
// A second long form that behaves like `long_name` and does not show in help.
CLI::Option* add_hidden_alias_flag(CLI::App* cmd, const std::string& alias);

// Extraction by the argument's name.
std::expected<bool, CLI::Error> flag(const CLI::App& parsed, const std::string& name);
// A flag with a hidden alias: given once under either name.
std::expected<bool, CLI::Error> flag_with_alias(const CLI::App& parsed, const std::string& name,
                                                const std::string& alias);
std::expected<std::optional<std::string>, CLI::Error> optional_text(const CLI::App& parsed, const std::string& name);
std::expected<std::optional<std::filesystem::path>, CLI::Error> optional_path(const CLI::App& parsed,
                                                                               const std::string& name);
// Reads several flags into their fields, stopping at the first error.
std::expected<void, CLI::Error> read_flags(const CLI::App& parsed,
                                           std::initializer_list<std::pair<bool*, const char*>> flags);
// A value that is always there after parsing: what was given, else the default.
std::expected<std::string, CLI::Error> required_text(const CLI::App& parsed, const std::string& name);

}  // namespace tovik::cli_options
