// The per-user settings file config.toml: where it lives, its records in
// memory, reading, writing and changing single keys.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "manifest/tovik_error.hpp"

namespace tovik {

// The table `s3` of the settings file. Every value is free text, kept exactly
// as written (an empty text is a value of its own, not an absent one).
struct S3Config {
    std::optional<std::string> endpoint;
    std::optional<std::string> bucket;
    std::optional<std::string> region;
    std::optional<std::string> access_key;
    std::optional<std::string> secret_key;
    bool operator==(const S3Config&) const = default;
};

// The whole content of the settings file.
struct ToolConfig {
    S3Config s3;
    std::optional<std::string> platform;
    bool operator==(const ToolConfig&) const = default;
};

// The six configuration keys, matched byte for byte.
inline constexpr std::array<std::string_view, 6> tool_config_keys = {
    "s3.endpoint", "s3.bucket", "s3.region", "s3.access_key", "s3.secret_key", "platform"};

// True for the two keys whose values are never shown in the clear.
bool is_secret_config_key(std::string_view key);

// `TOVIK_CONFIG` when set (even empty), else tovik/config.toml in the user's
// configuration folder, else tovik/config.toml under the current directory.
std::filesystem::path tool_config_path();

// A missing file gives a record with every field absent; a file that cannot be
// read or parsed is a failure with code 3.
std::expected<ToolConfig, TovikError> load_tool_config(const std::filesystem::path& path);

// Writes the whole record (the file is replaced atomically, owner-only access).
// Failures: code 1 for the file system, code 3 when the record cannot be written as TOML.
std::expected<void, TovikError> save_tool_config(const ToolConfig& config, const std::filesystem::path& path);

// The record rendered in the file's layout.
std::string render_tool_config(const ToolConfig& config);

// Sets or removes one field by its configuration key; an unknown key is code 2.
std::expected<void, TovikError> set_tool_config_key(ToolConfig& config, std::string_view key, std::string value);
std::expected<void, TovikError> unset_tool_config_key(ToolConfig& config, std::string_view key);

}  // namespace tovik
