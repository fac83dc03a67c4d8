// Small helpers shared by the definition and extraction operations: every
// argument has a long form only, takes at most one value, and may be given
// once.
#pragma once

#include <CLI/CLI.hpp>

#include <expected>
#include <filesystem>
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

// Reads the fields of one record out of a parsed subcommand, by argument
// name, in the order they are asked for. The first failure is kept and the
// reads after it give defaults; `finish` hands back the record or that failure.
class RecordReader {
public:
    explicit RecordReader(const CLI::App& parsed) : parsed_(parsed) {}

    bool flag(const std::string& name);
    // A flag with a hidden alias: given once under either name.
    bool flag_with_alias(const std::string& name, const std::string& alias);
    // A text must be UTF-8; a path is taken as the bytes given.
    std::optional<std::string> optional_text(const std::string& name);
    std::optional<std::filesystem::path> optional_path(const std::string& name);
    // A value that is always there after parsing: what was given, else the default.
    std::string required_text(const std::string& name);

    template <class T>
    std::expected<T, CLI::Error> finish(T record) const {
        if (error_) return std::unexpected(*error_);
        return record;
    }

private:
    const CLI::Option* find(const std::string& name);
    // The value given on the command line, unchecked.
    std::optional<std::string> given_value(const std::string& name);
    bool failed() const { return error_.has_value(); }

    const CLI::App& parsed_;
    std::optional<CLI::Error> error_;
};

}  // namespace tovik::cli_options
