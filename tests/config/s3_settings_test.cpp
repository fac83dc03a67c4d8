/*
 * Checks how the settings in force come about: for each field the environment, the settings file
 * and the built-in default are tried in that order, and blank values are skipped. Tests set
 * variables and files through ConfigEnv, then ask either resolve_tool_settings with a loaded
 * record or the effective_ functions, which find the file themselves. The rest covers the single
 * warning for an unusable file, the check for S3 credentials and the masking of secrets.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "config/config_env.hpp"
#include "base/console.hpp"
#include "config/config_file.hpp"
#include "config/s3_settings.hpp"

using namespace tovik;
using namespace tovik::testing;

namespace {

// `expected` absent means the field's default.
struct Source {
    // Absent means that the variable is not set at all. An empty or blank string means that it is
    // set but does not count.
    std::optional<std::string> env;
    std::optional<std::string> file;
    std::optional<std::string> expected;
};

// Does no escaping, so a value must not contain quotation marks or backslashes.
std::string file_line(const char* key, const std::string& value) {
    return std::string(key) + " = \"" + value + "\"\n";
}

}  // namespace

// One field at a time: the environment (trimmed, when not blank), else the
// file (trimmed, when not blank), else the default.
TEST(EffectiveSettings, PrecedencePerField) {
    // An ideographic space, a no-break space, a space and a tab: trimming has to know more than
    // ASCII whitespace.
    const std::string unicode_blank = "\u3000\u00a0 \t";
    const Source sources[] = {
        {std::nullopt, std::nullopt, std::nullopt},
        {"env-v", std::nullopt, "env-v"},
        {"env-v", "file-v", "env-v"},
        {std::nullopt, "file-v", "file-v"},
        {" \u3000env-v\u00a0", "file-v", "env-v"},
        {unicode_blank, "\u00a0file-v\u3000", "file-v"},
        {"", "", std::nullopt},
        {unicode_blank, unicode_blank, std::nullopt},
        {std::nullopt, " in ner ", "in ner"},
    };
    struct FieldCase {
        const char* env_name;
        // Empty for platform, which stands at the top level of the file and not in the `[s3]`
        // table.
        std::string file_text_prefix;
        const char* file_key;
        std::optional<std::string> expected_default;
        // Wraps the plain fields in an optional, so they compare in the same way as the two keys,
        // which have no default.
        std::function<std::optional<std::string>(const ToolSettings&)> get;
    };
    const FieldCase fields[] = {
        {"TOVIK_S3_ENDPOINT", "[s3]\n", "endpoint", builtin_s3_settings().endpoint,
         [](const ToolSettings& s) { return std::optional(s.s3.endpoint); }},
        {"TOVIK_S3_BUCKET", "[s3]\n", "bucket", "packages",
         [](const ToolSettings& s) { return std::optional(s.s3.bucket); }},
        {"TOVIK_S3_REGION", "[s3]\n", "region", "us-east-1",
         [](const ToolSettings& s) { return std::optional(s.s3.region); }},
        {"TOVIK_S3_ACCESS_KEY", "[s3]\n", "access_key", std::nullopt,
         [](const ToolSettings& s) { return s.s3.access_key; }},
        {"TOVIK_S3_SECRET_KEY", "[s3]\n", "secret_key", std::nullopt,
         [](const ToolSettings& s) { return s.s3.secret_key; }},
        {"TOVIK_PLATFORM", "", "platform", "windows", [](const ToolSettings& s) { return std::optional(s.platform); }},
    };
    for (const auto& field : fields) {
        for (const auto& source : sources) {
            // A new environment for each of the 54 pairs, so no variable or file carries over from
            // the one before.
            ConfigEnv env;
            if (source.env) env.set(field.env_name, *source.env);
            if (source.file) env.write_config(field.file_text_prefix + file_line(field.file_key, *source.file));
            std::optional<std::string> expected = source.expected ? source.expected : field.expected_default;

            auto config = load_tool_config(env.config_path());
            ASSERT_TRUE(config);
            ToolSettings settings = resolve_tool_settings(*config);
            EXPECT_EQ(field.get(settings), expected)
                << field.env_name << " env=" << source.env.value_or("<unset>") << " file=" << source.file.value_or("<none>");
            // S3Settings holds no platform, so the comparison is made for the S3 fields only. The
            // std::string makes it a comparison of text, not of pointers.
            if (field.file_key != std::string("platform")) {
                EXPECT_EQ(effective_s3_settings(), settings.s3) << field.env_name;
            }
        }
    }
}

TEST(EffectiveSettings, DefaultsWithoutFileOrEnvironment) {
    ConfigEnv env;
    S3Settings builtin = builtin_s3_settings();
    EXPECT_EQ(builtin.endpoint, TOVIK_DEFAULT_S3_ENDPOINT);
    EXPECT_EQ(builtin.bucket, "packages");
    EXPECT_EQ(builtin.region, "us-east-1");
    EXPECT_EQ(builtin.access_key, std::nullopt);
    EXPECT_EQ(builtin.secret_key, std::nullopt);
    // The file does not exist here, which is no reason for an error or other values.
    EXPECT_EQ(effective_s3_settings(), builtin);
    EXPECT_EQ(effective_s3_bucket(), "packages");
    EXPECT_EQ(resolve_tool_settings(ToolConfig{}).platform, "windows");
}

TEST(EffectiveSettings, PlatformIsOnlyTrimmed) {
    ConfigEnv env;
    env.set("TOVIK_PLATFORM", " MacOS ");
    EXPECT_EQ(resolve_tool_settings(ToolConfig{}).platform, "MacOS");
    ToolConfig config;
    config.platform = "Win64";
    // ConfigEnv stacks this on top of the earlier set; otherwise the variable would still beat the
    // record.
    env.unset("TOVIK_PLATFORM");
    EXPECT_EQ(resolve_tool_settings(config).platform, "Win64");
    // The package model's second platform variable is not one of these settings.
    env.set("OSTRAX_PLATFORM", "linux");
    EXPECT_EQ(resolve_tool_settings(ToolConfig{}).platform, "windows");
}

TEST(EffectiveSettings, EnvironmentValueThatIsNotUtf8CountsAsUnset) {
    ConfigEnv env;
    env.write_config("[s3]\nbucket = \"file-bucket\"\n");
    env.set("TOVIK_S3_BUCKET", "bad\xff");
    EXPECT_EQ(effective_s3_bucket(), "file-bucket");
}

// Nothing may be cached between calls: both a rewritten file and a newly set variable must count
// at once.
TEST(EffectiveSettings, ChangesTakeEffectAtTheNextCall) {
    ConfigEnv env;
    env.write_config("[s3]\nbucket = \"one\"\n");
    EXPECT_EQ(effective_s3_bucket(), "one");
    env.write_config("[s3]\nbucket = \"two\"\n");
    EXPECT_EQ(effective_s3_bucket(), "two");
    env.set("TOVIK_S3_BUCKET", "three");
    EXPECT_EQ(effective_s3_bucket(), "three");
}

// A settings file that exists but cannot be used stands aside: the environment
// still decides, and one warning tells why.
TEST(EffectiveSettings, BrokenFileStillAppliesTheEnvironmentAndWarnsOnce) {
    ConfigEnv env;
    // The bucket line is valid by itself, but the missing value below makes the whole document
    // unusable, so `file-bucket` must not count either.
    env.write_config("[s3]\nbucket = \"file-bucket\"\nbroken = \n");
    env.set("TOVIK_S3_BUCKET", "env-bucket");
    env.set("TOVIK_S3_ACCESS_KEY", "AK");
    env.set("TOVIK_S3_SECRET_KEY", "SK");
    ScopedConsoleCapture capture;
    S3Settings settings = effective_s3_settings();
    EXPECT_EQ(settings.bucket, "env-bucket");
    // No variable gives a region and the file is out, so the default remains.
    EXPECT_EQ(settings.region, "us-east-1");
    EXPECT_EQ(settings.access_key, "AK");
    EXPECT_EQ(effective_s3_bucket(), "env-bucket");
    // The third call to meet the broken file, after the settings and the bucket.
    EXPECT_TRUE(require_s3_credentials());
    EXPECT_EQ(capture.out(), "");
    const std::string err = capture.err();
    EXPECT_TRUE(err.starts_with("警告: ")) << err;
    EXPECT_NE(err.find("TOML 解析失败: "), std::string::npos) << err;
    // One line end for three calls proves the single warning. ConfigEnv resets the warning when it
    // is built, so earlier tests do not matter.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST(EffectiveSettings, FolderAtTheConfigPathCountsAsBroken) {
    ConfigEnv env;
    std::filesystem::create_directories(env.config_path());
    env.set("TOVIK_S3_REGION", "eu-west-1");
    ScopedConsoleCapture capture;
    EXPECT_EQ(effective_s3_settings().region, "eu-west-1");
    // The reason is a read failure here, not a parse failure.
    EXPECT_NE(capture.err().find("读取 "), std::string::npos) << capture.err();
}

TEST(RequireCredentials, NeedsBothKeysNotBlank) {
    struct Case {
        std::optional<std::string> env_access, env_secret, file_access, file_secret;
        bool ok;
    };
    // The two keys may come from different places, as in the fifth row. In the sixth, the
    // ideographic space in the environment gives way to the file, whose single space is blank too,
    // so the secret is missing.
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, false},
        {"AK", std::nullopt, std::nullopt, std::nullopt, false},
        {"AK", "SK", std::nullopt, std::nullopt, true},
        {std::nullopt, std::nullopt, "AK", "SK", true},
        {"AK", std::nullopt, std::nullopt, "SK", true},
        {"AK", "\u3000", std::nullopt, " ", false},
        {std::nullopt, std::nullopt, "AK", "", false},
    };
    for (const auto& c : cases) {
        ConfigEnv env;
        if (c.env_access) env.set("TOVIK_S3_ACCESS_KEY", *c.env_access);
        if (c.env_secret) env.set("TOVIK_S3_SECRET_KEY", *c.env_secret);
        std::string file = "[s3]\n";
        if (c.file_access) file += file_line("access_key", *c.file_access);
        if (c.file_secret) file += file_line("secret_key", *c.file_secret);
        env.write_config(file);
        auto checked = require_s3_credentials();
        EXPECT_EQ(checked.has_value(), c.ok) << file;
        // The hint names both commands and both variables. It has to be a single link of the error
        // chain, on one line.
        if (!checked) {
            EXPECT_TRUE(checked.error().chain().starts_with(
                "S3 凭证未配置：请执行 `tovik config set s3.access_key <AK>` 与 `tovik config set s3.secret_key "
                "<SK>`，或设置环境变量 TOVIK_S3_ACCESS_KEY / TOVIK_S3_SECRET_KEY；"));
            EXPECT_EQ(checked.error().links().size(), 1u);
            EXPECT_EQ(checked.error().chain().find('\n'), std::string::npos);
        }
    }
}

TEST(MaskSecret, Table) {
    EXPECT_EQ(mask_secret_for_display(std::nullopt), "(未设置)");
    EXPECT_EQ(mask_secret_for_display(""), "(未设置)");
    // Only an empty value counts as not set here. Two spaces are masked like a value, although
    // require_s3_credentials treats blank keys as missing.
    EXPECT_EQ(mask_secret_for_display("  "), "****");
    // The stars are the same for 32 characters as for one, so the length of a secret is not
    // revealed.
    EXPECT_EQ(mask_secret_for_display(std::string(32, 'a')), "****");
    EXPECT_EQ(mask_secret_for_display("x"), "****");
}
