/*
 * Maps the text name of a setting to its field in a `ToolConfig`, so that setting and unsetting
 * accept the same names and share one error for the rest.
 */
#include "config/config_keys.hpp"

#include "base/text_format.hpp"

namespace tovik {

namespace {

// The pointer leads into `config` itself, so writing through it changes the caller's record; it is
// valid only while that record lives. A new key also needs a branch in `shown_value`, which keeps
// its own list.
std::optional<std::string>* field_for_key(ToolConfig& config, std::string_view key) {
    if (key == "s3.endpoint") return &config.s3.endpoint;
    if (key == "s3.bucket") return &config.s3.bucket;
    if (key == "s3.region") return &config.s3.region;
    if (key == "s3.access_key") return &config.s3.access_key;
    if (key == "s3.secret_key") return &config.s3.secret_key;
    if (key == "platform") return &config.platform;
    return nullptr;
}

}  // namespace

TovikError unknown_config_key_error(std::string_view key) {
    return TovikError{exit_code::usage, format_text("未知配置键: {}", key)};
}

bool is_secret_config_key(std::string_view key) { return key == "s3.access_key" || key == "s3.secret_key"; }

std::expected<void, TovikError> set_tool_config_key(ToolConfig& config, std::string_view key, std::string value) {
    auto* field = field_for_key(config, key);
    if (field == nullptr) return std::unexpected(unknown_config_key_error(key));
    *field = std::move(value);
    return {};
}

std::expected<void, TovikError> unset_tool_config_key(ToolConfig& config, std::string_view key) {
    auto* field = field_for_key(config, key);
    if (field == nullptr) return std::unexpected(unknown_config_key_error(key));
    // Absent is not the same as empty: an absent region is left out of the file, while an empty
    // one is written as `region = ""`.
    field->reset();
    return {};
}

}  // namespace tovik
