// The `install` command: its argument record and run operation.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "manifest/json_value.hpp"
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

// `tovik install [TYPE] [NAME[@VERSION]]`: opens the install window with
// --gui; otherwise enters the target directory (--dir, else TOVIK_APP_DIR,
// else the current one), sets TOVIK_APP_DIR to its absolute path and hands
// over to the application, single-package or design-package install.
CommandResult run_install_command(InstallArgs args);

struct PackageReference {
    std::string name;
    std::optional<std::string> version;
    bool operator==(const PackageReference&) const = default;
};

// NAME trimmed and split at its first "@" when that is neither its first nor
// its last character; `version_option` (--version) replaces a version taken
// from the name. None for a missing or blank name.
std::optional<PackageReference> split_name_at_version(const std::optional<std::string>& name,
                                                      const std::optional<std::string>& version_option);

// The text line of a design-package outcome: "{status}: {type} {name} v{version} -> {path}\n",
// the status "已是最新版本" when `skipped` is true, else "已安装"; a member that
// is missing or not a string shows as empty text; `name` as the command has it.
std::string design_outcome_line(const JsonValue& outcome, std::string_view resolved_name);

// --dir, else TOVIK_APP_DIR trimmed when set, valid UTF-8 and not blank, else
// the current directory, else ".".
std::filesystem::path install_target_dir(const std::optional<std::filesystem::path>& dir_option);

}  // namespace tovik
