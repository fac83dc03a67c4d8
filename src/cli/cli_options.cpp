/*
 * Wraps CLI11 in two halves that must agree on argument names. The `add_` functions define the
 * options, and `RecordReader` later finds them by the same names and turns their counts and texts
 * into fields. The reads share one stored failure: once it is set, `find` gives null and later
 * reads fall through to defaults. A caller can therefore fill a whole record and test for failure
 * once, in `finish`.
 */
#include "cli/cli_options.hpp"

#include "base/unicode_text.hpp"

namespace tovik::cli_options {


CLI::Option* add_flag(CLI::App* cmd, const std::string& long_name, const std::string& help) {
    auto* opt = cmd->add_flag(long_name, help);
    // Makes a repeat such as `--json --json` a parse error instead of a count of 2.
    opt->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    return opt;
}

CLI::Option* add_value(CLI::App* cmd, const std::string& long_name, const std::string& value_name,
                       const std::string& help) {
    auto* opt = cmd->add_option(long_name, help);
    opt->type_name(value_name)->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    return opt;
}

CLI::Option* add_value_with_default(CLI::App* cmd, const std::string& long_name, const std::string& value_name,
                                    const std::string& default_value, const std::string& help) {
    auto* opt = add_value(cmd, long_name, value_name, help);
    // Only records the text: `count()` stays 0 when the option is not given, so `required_text`
    // has to fetch the default itself.
    opt->default_str(default_value);
    return opt;
}

CLI::Option* add_positional(CLI::App* cmd, const std::string& value_name, const std::string& help, bool required) {
    // A name without leading hyphens makes a positional. They are filled in the order they were
    // added, so KEY has to be defined before VALUE.
    auto* opt = cmd->add_option(value_name, help);
    opt->type_name(value_name)->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    if (required) opt->required();
    return opt;
}

CLI::Option* add_hidden_alias_flag(CLI::App* cmd, const std::string& alias) {
    auto* opt = add_flag(cmd, alias);
    // CLI11 leaves an option with an empty group name out of the help.
    opt->group("");
    // A hidden option has no name in the parser's own messages, so a repeat
    // is reported by `RecordReader::flag_with_alias`, which names it.
    opt->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    return opt;
}

const CLI::Option* RecordReader::find(const std::string& name) {
    // Keeps the first failure from being overwritten. A null result from `find` therefore means
    // that `error_` is set.
    if (failed()) return nullptr;
    const auto* opt = const_cast<CLI::App&>(parsed_).get_option_no_throw(name);
    if (!opt) error_ = CLI::RequiredError(name);
    return opt;
}

bool RecordReader::flag(const std::string& name) {
    const auto* opt = find(name);
    if (!opt) return false;
    if (opt->count() > 1) {
        error_ = CLI::ArgumentMismatch::AtMost(name, 1, opt->count());
        return false;
    }
    return opt->count() == 1;
}

bool RecordReader::flag_with_alias(const std::string& name, const std::string& alias) {
    const auto* opt = find(name);
    const auto* hidden = opt ? find(alias) : nullptr;
    if (!opt || !hidden) return false;
    // The counts are added, so one use of each name is a repeat too. `--offline --no-online` is
    // reported as `--offline`, and `--no-online` twice as `--no-online`.
    auto total = opt->count() + hidden->count();
    if (total > 1) {
        error_ = CLI::ArgumentMismatch::AtMost(opt->count() > 0 ? name : alias, 1, total);
        return false;
    }
    return total == 1;
}

std::optional<std::string> RecordReader::optional_text(const std::string& name) {
    auto text = given_value(name);
    if (text && !is_valid_utf8(*text)) {
        error_ = CLI::ValidationError(name, "invalid UTF-8 was detected in the value");
        return std::nullopt;
    }
    return text;
}

// An empty result means either that the option was not given or that the read failed; only
// `failed()` tells the two apart.
std::optional<std::string> RecordReader::given_value(const std::string& name) {
    const auto* opt = find(name);
    if (!opt || opt->count() == 0) return std::nullopt;
    const auto& results = opt->results();
    if (results.size() != 1) {
        error_ = CLI::ArgumentMismatch::AtMost(name, 1, results.size());
        return std::nullopt;
    }
    return results.front();
}

std::optional<std::filesystem::path> RecordReader::optional_path(const std::string& name) {
    auto text = given_value(name);
    if (!text) return std::nullopt;
    return std::filesystem::path(*text);
}

std::string RecordReader::required_text(const std::string& name) {
    if (auto text = optional_text(name)) return *text;
    // Past this test the option is known to exist and was just not given, so `find` below cannot
    // return null.
    if (failed()) return {};
    const std::string& fallback = find(name)->get_default_str();
    // An empty default counts as none, and the missing value becomes the failure.
    if (fallback.empty()) error_ = CLI::RequiredError(name);
    return fallback;
}

}  // namespace tovik::cli_options
