// The effective store settings: per field the environment, else config.toml,
// else the build's defaults. Read afresh at every call; nothing is cached.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/tool_config.hpp"
#include "base/error.hpp"

namespace tovik {

struct S3Settings {
    std::string endpoint;
    std::string bucket;
    std::string region;
    std::optional<std::string> access_key;
    std::optional<std::string> secret_key;
    bool operator==(const S3Settings&) const = default;
};

// The settings as `tovik config` shows them.
struct ToolSettings {
    S3Settings s3;
    std::string platform;
    bool operator==(const ToolSettings&) const = default;
};

// The winning value of one field: the environment variable, else the file
// value, each trimmed of Unicode white space and skipped when blank.
std::optional<std::string> env_or_file_value(std::string_view env_name, const std::optional<std::string>& file_value);

// The defaults fixed by the build: the endpoint from the build setting
// TOVIK_DEFAULT_S3_ENDPOINT (empty when none), bucket "packages", region
// "us-east-1", and no credentials.
S3Settings builtin_s3_settings();

// Merges the environment into an already loaded settings file.
ToolSettings resolve_tool_settings(const ToolConfig& config);

// The settings every store operation uses. Reads config.toml itself; a file
// that exists but cannot be read or parsed counts as empty (the environment
// still applies) and one "警告: " line goes to standard error per process.
S3Settings effective_s3_settings();

// Forgets that the warning was given, so that the next unusable file is told
// again (for a fresh start of the process state, as tests need).
void reset_unusable_config_warning();

// Succeeds when both keys are present and not blank; otherwise fails with the
// hint that tells how to configure them.
Result<void> require_s3_credentials();

// The bucket of a fresh `effective_s3_settings()`.
std::string effective_s3_bucket();

// "****" for a present, non-empty text, else "(未设置)".
std::string mask_secret_for_display(const std::optional<std::string>& value);

}  // namespace tovik
