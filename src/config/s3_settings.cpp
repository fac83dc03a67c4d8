/*
 * Works out the store settings in force by merging environment variables, the settings file and
 * built-in defaults, in that order of precedence. `env_or_file_value` decides a single field, and
 * `resolve_tool_settings` applies it to each field of a loaded record. `effective_s3_settings`
 * loads the file first, and the credential check and the bucket lookup build on it. The one piece
 * of shared state is the flag that limits the warning about an unusable file.
 */
#include "config/s3_settings.hpp"

#include <atomic>

#include "manifest/platform.hpp"
#include "config/config_file.hpp"
#include "base/console.hpp"
#include "base/environment.hpp"
#include "base/text_format.hpp"
#include "base/unicode_text.hpp"

#ifndef TOVIK_DEFAULT_S3_ENDPOINT
// A build that defines the macro itself keeps its own endpoint.
#define TOVIK_DEFAULT_S3_ENDPOINT ""
#endif

namespace tovik {

namespace {

constexpr std::string_view default_bucket = "packages";
constexpr std::string_view default_region = "us-east-1";

constexpr std::string_view credentials_hint =
    "S3 凭证未配置：请执行 `tovik config set s3.access_key <AK>` 与 `tovik config set s3.secret_key <SK>`，"
    "或设置环境变量 TOVIK_S3_ACCESS_KEY / TOVIK_S3_SECRET_KEY；"
    "本工具不内置凭证，只从这两个环境变量或配置文件 config.toml 读取（文件位置见 `tovik config path`）";

std::atomic<bool> broken_config_reported{false};

// The settings file's values stand aside when the file cannot be used; the
// environment still applies. Told once per process.
void report_unusable_config(const TovikError& error) {
    // `exchange` sets the flag and returns its former value in one step, so of two threads
    // arriving together just one prints.
    if (broken_config_reported.exchange(true)) return;
    eprint_line(format_text("警告: 配置文件无法使用，已忽略其中的设置（环境变量仍然生效）: {}", error.message));
}

bool present_and_not_blank(const std::optional<std::string>& value) { return value && !is_blank(*value); }

}  // namespace

void reset_unusable_config_warning() { broken_config_reported.store(false); }

// Blank counts as unset at both levels: an environment value of two spaces with `eu-west-1` in the
// file gives `eu-west-1`, and two blank values give nothing, which leaves the default to the
// caller.
std::optional<std::string> env_or_file_value(std::string_view env_name, const std::optional<std::string>& file_value) {
    if (const auto env = utf8_environment_value(env_name)) {
        std::string trimmed = trim_unicode(*env);
        if (!trimmed.empty()) return trimmed;
    }
    if (file_value) {
        std::string trimmed = trim_unicode(*file_value);
        if (!trimmed.empty()) return trimmed;
    }
    return std::nullopt;
}

S3Settings builtin_s3_settings() {
    return S3Settings{
        .endpoint = TOVIK_DEFAULT_S3_ENDPOINT,
        .bucket = std::string(default_bucket),
        .region = std::string(default_region),
        .access_key = std::nullopt,
        .secret_key = std::nullopt,
    };
}

// Cannot fail on odd content: values are trimmed but not checked, so a malformed endpoint or
// platform passes through.
ToolSettings resolve_tool_settings(const ToolConfig& config) {
    S3Settings builtin = builtin_s3_settings();
    const S3Config& file = config.s3;
    S3Settings s3{
        .endpoint = env_or_file_value("TOVIK_S3_ENDPOINT", file.endpoint).value_or(builtin.endpoint),
        .bucket = env_or_file_value("TOVIK_S3_BUCKET", file.bucket).value_or(builtin.bucket),
        .region = env_or_file_value("TOVIK_S3_REGION", file.region).value_or(builtin.region),
        .access_key = env_or_file_value("TOVIK_S3_ACCESS_KEY", file.access_key),
        .secret_key = env_or_file_value("TOVIK_S3_SECRET_KEY", file.secret_key),
    };
    // Credentials stay optional, so the fallback is assigned here and not through `value_or`. The
    // built-in ones are absent, which keeps an unset key absent.
    if (!s3.access_key) s3.access_key = builtin.access_key;
    if (!s3.secret_key) s3.secret_key = builtin.secret_key;
    std::string platform = env_or_file_value("TOVIK_PLATFORM", config.platform).value_or(std::string(default_platform));
    return ToolSettings{std::move(s3), std::move(platform)};
}

S3Settings effective_s3_settings() {
    auto config = load_tool_config(tool_config_path());
    if (!config) {
        report_unusable_config(config.error());
        // Resolving an empty record still consults the environment, so credentials set there keep
        // working with a broken file.
        return resolve_tool_settings(ToolConfig{}).s3;
    }
    return resolve_tool_settings(*config).s3;
}

Result<void> require_s3_credentials() {
    // One snapshot serves both checks, so the two keys are judged from the same read of the file.
    S3Settings settings = effective_s3_settings();
    if (present_and_not_blank(settings.access_key) && present_and_not_blank(settings.secret_key)) return {};
    return fail(std::string(credentials_hint));
}

// Loads the file again on every call; a caller that needs several fields from one state should
// take them from a single `effective_s3_settings` result.
std::string effective_s3_bucket() { return effective_s3_settings().bucket; }

std::string mask_secret_for_display(const std::optional<std::string>& value) {
    // The mask has a fixed width, so it does not give away the length of the secret.
    return value && !value->empty() ? "****" : "(未设置)";
}

}  // namespace tovik
