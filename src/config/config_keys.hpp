// The six configuration keys by which single settings are shown and changed:
// s3.endpoint, s3.bucket, s3.region, s3.access_key, s3.secret_key and platform,
// matched byte for byte (case matters, nothing is trimmed, no aliases).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "manifest/tovik_error.hpp"
#include "config/tool_config.hpp"

namespace tovik {

// True for the two keys whose values are masked on display and prompted for.
bool is_secret_config_key(std::string_view key);

// "未知配置键: {}" with the key, code 2.
TovikError unknown_config_key_error(std::string_view key);

// Sets the field named by `key` to `value` exactly as given; an unknown key
// fails with code 2 and leaves the record unchanged.
std::expected<void, TovikError> set_tool_config_key(ToolConfig& config, std::string_view key, std::string value);
// Makes the field named by `key` absent; an unknown key fails with code 2.
std::expected<void, TovikError> unset_tool_config_key(ToolConfig& config, std::string_view key);

}  // namespace tovik
