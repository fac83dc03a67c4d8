// The typed argument records of the nine commands, built by the front end and
// handed by value to each command's run operation.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace tovik {

// An empty optional means the argument was not given; the extractor fills in no substitute, so the
// command has to handle that case. The defaulted comparison covers every field, including ones
// added later.
struct InstallArgs {
    std::optional<std::string> pkg_type;
    // Holds the NAME word as typed. A version attached with "@" is not split off during extraction
    // and is separate from the `version` field.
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

struct UpdateArgs {
    bool all = false;
    // The whole `--type` text, such as "plugin,web", kept as one string; extraction does not split
    // it at the commas.
    std::optional<std::string> pkg_types;
    bool check = false;
    // True when either `--offline` or its hidden alias `--no-online` was given.
    bool offline = false;
    bool discover = false;
    bool init = false;
    bool startup = false;
    // Also set by the hidden alias `--install`. The trailing underscore is needed because `auto`
    // is a keyword.
    bool auto_ = false;  // `--auto`
    bool force = false;
    std::optional<std::filesystem::path> dir;
    bool gui = false;
    bool json = false;
    bool operator==(const UpdateArgs&) const = default;
};

struct SelfUpdateArgs {
    bool check = false;
    bool force = false;
    // Matches the default declared for `--source`. Extraction overwrites it with the option's own
    // default, so this value matters for records built directly in code.
    std::string source = "s3";
    bool json = false;
    bool operator==(const SelfUpdateArgs&) const = default;
};

struct SetupArgs {
    bool offline = false;
    // Empty when `--dir` is absent; the default directory named in the help text is not filled in
    // by the extractor.
    std::optional<std::filesystem::path> dir;
    bool no_path = false;
    bool json = false;
    bool operator==(const SetupArgs&) const = default;
};

struct PublishArgs {
    std::optional<std::filesystem::path> dir;
    std::optional<std::filesystem::path> config;
    bool dry_run = false;
    std::optional<std::string> platform;
    // According to the help texts, this means uploading only the manifest for `publish`, but
    // accepting a package without exports for `check` and `test`.
    bool manifest_only = false;
    bool skip_check = false;
    bool force = false;
    bool json = false;
    bool operator==(const PublishArgs&) const = default;
};

struct CheckArgs {
    std::optional<std::filesystem::path> dir;
    std::optional<std::string> pkg_type;
    std::optional<std::string> platform;
    bool manifest_only = false;
    bool json = false;
    bool operator==(const CheckArgs&) const = default;
};

struct TestArgs {
    std::optional<std::filesystem::path> dir;
    std::optional<std::string> pkg_type;
    std::optional<std::string> platform;
    bool manifest_only = false;
    // The help describes this as relative to `.tovik/` and requires that it not exist yet.
    // Extraction checks neither and passes on the path as given.
    std::optional<std::filesystem::path> work_dir;
    bool keep = false;
    bool json = false;
    bool operator==(const TestArgs&) const = default;
};

struct InitArgs {
    // This default and the one for `version` are repeated in define_init_args, whose values win
    // when the record comes from the command line. Keep the two places equal.
    std::string pkg_type = "app";
    std::optional<std::string> name;
    std::string version = "0.1.0";
    std::optional<std::filesystem::path> dir;
    bool no_exports = false;
    bool force = false;
    bool json = false;
    bool operator==(const InitArgs&) const = default;
};

namespace config_command {
struct List {
    bool json = false;
    bool operator==(const List&) const = default;
};
struct Get {
    std::string key;
    bool reveal = false;
    bool json = false;
    bool operator==(const Get&) const = default;
};
struct Set {
    std::string key;
    // Optional so that a value left out can be told apart from one that is an empty string.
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

// A default-constructed record holds List, the variant's first alternative. Comparing two records
// compares the alternative held and then its fields, so each alternative needs its own operator==;
// without one, this defaulted comparison would be deleted.
struct ConfigArgs {
    ConfigCommand command;
    bool operator==(const ConfigArgs&) const = default;
};

// The chosen subcommand, in the order of the command table.
using CliCommand = std::variant<InstallArgs, UpdateArgs, SelfUpdateArgs, PublishArgs, CheckArgs, TestArgs, InitArgs,
                                ConfigArgs, SetupArgs>;

struct Cli {
    CliCommand command;
};

}  // namespace tovik
