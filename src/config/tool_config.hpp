// The content of the per-user settings file config.toml in memory.
#pragma once

#include <optional>
#include <string>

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

}  // namespace tovik
