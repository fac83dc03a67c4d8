// The package self-check that `check` and `test` run first, and the `check`
// command that prints its report.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "authoring/check_report.hpp"
#include "manifest/tovik_config.hpp"
#include "manifest/tovik_error.hpp"

namespace tovik {

struct CheckArgs {
    std::optional<std::filesystem::path> dir;
    std::optional<std::string> pkg_type;
    std::optional<std::string> platform;
    bool manifest_only = false;
    bool json = false;
    bool operator==(const CheckArgs&) const = default;
};

// A self-check that ran to the end.
struct PackageSelfCheck {
    TovikConfig manifest;
    std::string manifest_text;  // tovik.json as read
    CheckReport report;
    std::string platform;  // as given to the self-check
};

// Reads and validates `package_dir`/tovik.json and reports what the package
// exports for `platform` (the full design-plugin rules for a design plugin).
// A manifest that cannot be read, parsed, validated or typed, or a type other
// than `expected_type`, stops it with an error and no report. Writes nothing.
std::expected<PackageSelfCheck, TovikError> self_check_package(const std::filesystem::path& package_dir,
                                                                const std::optional<std::string>& expected_type,
                                                                std::string_view platform, bool manifest_only);

CommandResult run_check_command(CheckArgs args);

}  // namespace tovik
