/*
 * Declares CLI11 options without binding them to variables, then reads the parsed results back by
 * name as typed values or errors. The add functions set the rules for names, value counts and
 * repeats; the extraction functions look the option up again and check its count themselves. Text
 * reading is layered: optional_text does the lookup, optional_path converts its result, and
 * required_text adds the declared default. A name that was never declared comes back as an error,
 * not an exception, so the strings on both sides must agree.
 */
#include "cli_options.hpp"

namespace tovik::cli_options {

namespace {
const CLI::Option* find(const CLI::App& parsed, const std::string& name) {
    return const_cast<CLI::App&>(parsed).get_option_no_throw(name);
}
// Returning the base type keeps the message, error name and exit code but drops the derived type,
// so callers cannot tell errors apart by class.
CLI::Error missing(const std::string& name) { return CLI::RequiredError(name); }
}  // namespace

CLI::Option* add_flag(CLI::App* cmd, const std::string& long_name, const std::string& help) {
    auto* opt = cmd->add_flag(long_name, help);
    opt->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    return opt;
}

CLI::Option* add_value(CLI::App* cmd, const std::string& long_name, const std::string& value_name,
                       const std::string& help) {
    auto* opt = cmd->add_option(long_name, help);
    // With no variable bound, the value stays in the option's results as text, which is where
    // optional_text reads it.
    opt->type_name(value_name)->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    return opt;
}

CLI::Option* add_value_with_default(CLI::App* cmd, const std::string& long_name, const std::string& value_name,
                                    const std::string& default_value, const std::string& help) {
    auto* opt = add_value(cmd, long_name, value_name, help);
    // This records the default text without adding a result. The count stays 0 when the option is
    // omitted, and required_text relies on that to choose the fallback.
    opt->default_str(default_value);
    return opt;
}

CLI::Option* add_positional(CLI::App* cmd, const std::string& value_name, const std::string& help, bool required) {
    auto* opt = cmd->add_option(value_name, help);
    opt->type_name(value_name)->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    if (required) opt->required();
    return opt;
}

// Nothing ties the alias to its main flag here; the caller must read both through flag_with_alias,
// or the alias is accepted and ignored.
CLI::Option* add_hidden_alias_flag(CLI::App* cmd, const std::string& alias) {
    auto* opt = add_flag(cmd, alias);
    opt->group("");
    return opt;
}

std::expected<bool, CLI::Error> flag(const CLI::App& parsed, const std::string& name) {
    const auto* opt = find(parsed, name);
    if (!opt) return std::unexpected(missing(name));
    // Checked here as well as through the policy set in add_flag, so the result never hides a
    // repeat.
    if (opt->count() > 1) return std::unexpected(CLI::ArgumentMismatch::AtMost(name, 1, opt->count()));
    return opt->count() == 1;
}

std::expected<bool, CLI::Error> flag_with_alias(const CLI::App& parsed, const std::string& name,
                                                const std::string& alias) {
    const auto* opt = find(parsed, name);
    const auto* hidden = find(parsed, alias);
    // Both options must be declared. The error carries the main name even when the alias is the
    // one not found.
    if (!opt || !hidden) return std::unexpected(missing(name));
    auto total = opt->count() + hidden->count();
    if (total > 1) return std::unexpected(CLI::ArgumentMismatch::AtMost(name, 1, total));
    return total == 1;
}

std::expected<std::optional<std::string>, CLI::Error> optional_text(const CLI::App& parsed, const std::string& name) {
    const auto* opt = find(parsed, name);
    if (!opt) return std::unexpected(missing(name));
    // Not given is a success with an empty optional, distinct from the error for an undeclared
    // name.
    if (opt->count() == 0) return std::optional<std::string>{};
    const auto& results = opt->results();
    if (results.size() != 1) return std::unexpected(CLI::ArgumentMismatch::AtMost(name, 1, results.size()));
    return std::optional<std::string>{results.front()};
}

std::expected<std::optional<std::filesystem::path>, CLI::Error> optional_path(const CLI::App& parsed,
                                                                               const std::string& name) {
    auto text = optional_text(parsed, name);
    if (!text) return std::unexpected(text.error());
    if (!*text) return std::optional<std::filesystem::path>{};
    // The first star unwraps the expected, the second the optional; both were checked above.
    return std::optional<std::filesystem::path>{std::filesystem::path(**text)};
}

std::expected<void, CLI::Error> read_flags(const CLI::App& parsed,
                                           std::initializer_list<std::pair<bool*, const char*>> flags) {
    for (auto [field, name] : flags) {
        auto v = flag(parsed, name);
        // Fields handled before the failing flag keep their new values, so a caller should discard
        // the record on error.
        if (!v) return std::unexpected(v.error());
        *field = *v;
    }
    return {};
}

std::expected<std::string, CLI::Error> required_text(const CLI::App& parsed, const std::string& name) {
    auto text = optional_text(parsed, name);
    if (!text) return std::unexpected(text.error());
    if (*text) return **text;
    const auto* opt = find(parsed, name);
    // The lookup cannot be null at this point, since optional_text already found the same name.
    // For `init` without `--version`, the count is 0 and the fallback is "0.1.0".
    const std::string& fallback = opt->get_default_str();
    if (fallback.empty()) return std::unexpected(missing(name));
    return fallback;
}

}  // namespace tovik::cli_options
