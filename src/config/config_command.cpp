// `tovik config`: show and change the store settings and find the settings file.
#include <nlohmann/json.hpp>

#include "config/config_command.hpp"
#include "platform/hidden_prompt.hpp"
#include "config/config_file.hpp"
#include "config/config_keys.hpp"
#include "base/console.hpp"
#include "files/path_display.hpp"
#include "manifest/json_output.hpp"
#include "config/s3_settings.hpp"
#include "base/text_format.hpp"

namespace tovik {

namespace {

namespace cmd = config_command;

constexpr std::string_view not_set = "(未设置)";

// An unusable settings file ends the command with its error, whereas `effective_s3_settings` warns
// and carries on. A change made on top of an empty record would overwrite what the user had.
std::expected<ToolConfig, TovikError> load_current_config() { return load_tool_config(tool_config_path()); }

std::expected<void, TovikError> save_current_config(const ToolConfig& config) {
    return save_tool_config(config, tool_config_path());
}

// The value `get` shows for a key; nothing for a key outside the six.
std::optional<std::string> shown_value(const ToolSettings& settings, std::string_view key, bool reveal) {
    const S3Settings& s3 = settings.s3;
    if (key == "s3.endpoint") return s3.endpoint;
    if (key == "s3.bucket") return s3.bucket;
    if (key == "s3.region") return s3.region;
    if (key == "platform") return settings.platform;
    if (key == "s3.access_key" || key == "s3.secret_key") {
        const auto& secret = key == "s3.access_key" ? s3.access_key : s3.secret_key;
        if (!reveal) return mask_secret_for_display(secret);
        // Resolved settings hold no blank secrets, so an absent one is the one case that needs the
        // placeholder.
        return secret.value_or(std::string(not_set));
    }
    return std::nullopt;
}

CommandResult run(cmd::List list) {
    auto config = load_current_config();
    if (!config) return std::unexpected(config.error());
    // The listing shows the values in force, after the environment and the defaults are merged in,
    // so it can differ from what config.toml holds.
    const ToolSettings settings = resolve_tool_settings(*config);
    const S3Settings& s3 = settings.s3;
    const std::string path = display_path(tool_config_path());
    if (list.json) {
        print_json_line({{"path", path},
                         {"platform", settings.platform},
                         {"s3",
                          {{"access_key", mask_secret_for_display(s3.access_key)},
                           {"bucket", s3.bucket},
                           {"endpoint", s3.endpoint},
                           {"region", s3.region},
                           {"secret_key", mask_secret_for_display(s3.secret_key)}}}});
        return {};
    }
    print_line(format_text("配置文件: {}", path));
    print_line(format_text("s3.endpoint   = {}", s3.endpoint));
    print_line(format_text("s3.bucket     = {}", s3.bucket));
    print_line(format_text("s3.region     = {}", s3.region));
    print_line(format_text("s3.access_key = {}", mask_secret_for_display(s3.access_key)));
    print_line(format_text("s3.secret_key = {}", mask_secret_for_display(s3.secret_key)));
    print_line(format_text("platform      = {}", settings.platform));
    return {};
}

CommandResult run(cmd::Get get) {
    auto config = load_current_config();
    if (!config) return std::unexpected(config.error());
    // `get` prints the resolved value too: with `cn-north-1` in the file and TOVIK_S3_REGION set
    // to ` eu-west-1 `, the key s3.region prints `eu-west-1`.
    auto value = shown_value(resolve_tool_settings(*config), get.key, get.reveal);
    if (!value) return std::unexpected(unknown_config_key_error(get.key));
    if (get.json) print_json_line({{"key", get.key}, {"value", *value}});
    else print_line(*value);
    return {};
}

// The value to store: from the command line, else typed in for a secret.
std::expected<std::string, TovikError> value_to_set(cmd::Set& set) {
    // Presence decides, not content: an empty text from the command line is stored as given, and
    // later resolution skips it as blank.
    if (set.value) return std::move(*set.value);
    // The key has not been checked against the known six yet, so an unknown key without a value is
    // reported as a missing value.
    if (!is_secret_config_key(set.key)) return std::unexpected(TovikError{exit_code::usage, "缺少 value"});
    auto typed = platform::read_secret_value(format_text("{}: ", set.key));
    if (!typed) return std::unexpected(command_error(exit_code::failure, "读取输入失败", typed.error()));
    return std::move(*typed);
}

CommandResult run(cmd::Set set) {
    auto config = load_current_config();
    if (!config) return std::unexpected(config.error());
    // The file is loaded before this step, so a broken one is reported before the user is asked to
    // type a secret.
    auto value = value_to_set(set);
    if (!value) return std::unexpected(value.error());
    // Taken before the value is moved into the record below, and masked so that the confirmation
    // does not echo a secret.
    const std::string shown = is_secret_config_key(set.key) ? "****" : *value;
    if (auto changed = set_tool_config_key(*config, set.key, std::move(*value)); !changed)
        return std::unexpected(changed.error());
    // Up to here the change is in memory only; the confirmation is printed after the file has been
    // written.
    if (auto saved = save_current_config(*config); !saved) return saved;
    if (set.json) print_json_line({{"key", set.key}, {"saved", true}});
    else print_line(format_text("已保存 {} -> {}", set.key, shown));
    return {};
}

CommandResult run(cmd::Unset unset) {
    auto config = load_current_config();
    if (!config) return std::unexpected(config.error());
    // Removing a key that is already absent succeeds and still writes the file; with no file yet,
    // the result is one holding just `[s3]`.
    if (auto changed = unset_tool_config_key(*config, unset.key); !changed) return std::unexpected(changed.error());
    if (auto saved = save_current_config(*config); !saved) return saved;
    print_line(format_text("已删除 {}", unset.key));
    return {};
}

// Does not open the file, so the location can be found even when config.toml is missing or cannot
// be parsed.
CommandResult run(cmd::Path path_command) {
    const std::string path = display_path(tool_config_path());
    if (path_command.json) print_json_line({{"path", path}});
    else print_line(path);
    return {};
}

}  // namespace

CommandResult run_config_command(ConfigArgs args) {
    // Overload resolution picks the `run` for the record held, so a new alternative in
    // `ConfigCommand` does not compile until it has its own `run`.
    return std::visit([](auto&& command) { return run(std::move(command)); }, std::move(args.command));
}

}  // namespace tovik
