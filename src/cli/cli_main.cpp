// Program entry: parse, dispatch, and turn a command's failure into output and
// an exit code.
#include <exception>
#include <filesystem>
#include <optional>
#include <sstream>

#include "cli/cli.hpp"
#include "cli/commands.hpp"
#include "cli/unknown_subcommand.hpp"
#include "install/double_click.hpp"
#include "base/console.hpp"
#include "base/environment.hpp"
#include "base/text_format.hpp"
#include "platform/child_signal.hpp"

namespace tovik {

namespace {

bool is_help_or_version(const CLI::Error& e) {
    return e.get_name() == "CallForHelp" || e.get_name() == "CallForAllHelp" || e.get_name() == "CallForVersion";
}

// Renders a parser error (or help / version request) against a definition.
ParseExit render_parse_exit(CLI::App& app, const CLI::Error& e) {
    std::ostringstream out;
    std::ostringstream err;
    app.exit(e, out, err);
    return ParseExit{is_help_or_version(e) ? 0 : exit_code::usage, out.str(), err.str()};
}

// A usage error; a word that stands where a subcommand belongs but names none
// is the error reported, whatever else the parser met after it.
ParseExit usage_error(CLI::App& app, const std::vector<std::string>& args, const CLI::Error& e) {
    if (auto unknown = find_unknown_subcommand(app, args)) return render_parse_exit(app, *unknown);
    return render_parse_exit(app, e);
}

// `parent` names the commands above `app` for its usage line.
ParseExit help_as_usage_error(const CLI::App& app, const std::string& parent = "") {
    return ParseExit{exit_code::usage, "", app.help(parent)};
}

// What the parser would let through but the command line does not allow:
// a separate option value or a positional that begins with a hyphen (`--dir -x`
// is a missing value, `set k -1` an unknown argument, not the value "-1"), and a
// value given to a flag (`--gui=false`). The end-of-options marker stops the check.
std::optional<CLI::Error> find_refused_argument(const CLI::App& app, const std::vector<std::string>& args) {
    const CLI::App* current = &app;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") return std::nullopt;
        if (arg.rfind("--", 0) == 0) {
            const auto equals = arg.find('=');
            const std::string name = arg.substr(0, equals);
            const CLI::Option* opt = const_cast<CLI::App*>(current)->get_option_no_throw(name);
            if (!opt) continue;
            if (equals != std::string::npos) {
                if (opt->get_expected_max() == 0)
                    return CLI::ArgumentMismatch(name + ": a flag takes no value");
                continue;
            }
            if (opt->get_expected_max() > 0 && i + 1 < args.size() && args[i + 1].size() > 1 &&
                args[i + 1][0] == '-')
                return CLI::ArgumentMismatch::TypedAtLeast(arg, 1, opt->get_type_name());
            continue;
        }
        if (arg.size() > 1 && arg[0] == '-') return CLI::ExtrasError(std::vector<std::string>{arg});
        for (const CLI::App* sub : const_cast<CLI::App*>(current)->get_subcommands([](CLI::App*) { return true; })) {
            if (sub->get_name() == arg) {
                current = sub;
                break;
            }
        }
    }
    return std::nullopt;
}

// `--dir=` gives the empty value, as `--dir ""` does. Left joined, the parser
// would take the next argument as the value instead (`--dir= --json` → "--json").
std::vector<std::string> split_empty_attached_values(const std::vector<std::string>& args) {
    std::vector<std::string> out;
    out.reserve(args.size());
    bool options_ended = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (i > 0 && arg == "--") options_ended = true;
        if (i > 0 && !options_ended && arg.rfind("--", 0) == 0 && arg.find('=') == arg.size() - 1) {
            out.push_back(arg.substr(0, arg.size() - 1));
            out.emplace_back();
            continue;
        }
        out.push_back(arg);
    }
    return out;
}

template <class Extract>
std::expected<Cli, ParseExit> extract_with(Extract extract, const CLI::App& parsed) {
    auto record = extract(parsed);
    if (!record) {
        auto fresh = build_cli_command();
        return std::unexpected(render_parse_exit(*fresh, record.error()));
    }
    return Cli{CliCommand{std::move(*record)}};
}

}  // namespace

std::expected<Cli, ParseExit> parse_command_line(const std::vector<std::string>& args) {
    auto app = build_cli_command();
    if (!args.empty()) {
        std::string program = std::filesystem::path(args.front()).filename().string();
        if (!program.empty()) app->name(program);
    }
    // Nothing after the program path: the top-level help, as a usage error.
    if (args.size() <= 1) return std::unexpected(help_as_usage_error(*app));
    // `config` with no argument at all shows its own help as a usage error.
    if (args.size() == 2 && args[1] == "config")
        return std::unexpected(help_as_usage_error(*app->get_subcommand("config"), app->get_name()));

    if (auto e = find_refused_argument(*app, args)) return std::unexpected(usage_error(*app, args, *e));

    const auto split_args = split_empty_attached_values(args);
    std::vector<const char*> argv;
    argv.reserve(split_args.size());
    for (const auto& a : split_args) argv.push_back(a.c_str());
    try {
        app->parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError& e) {
        if (is_help_or_version(e)) return std::unexpected(render_parse_exit(*app, e));
        return std::unexpected(usage_error(*app, args, e));
    }

    const CLI::App* chosen = app->get_subcommands().front();
    const std::string& name = chosen->get_name();
    if (name == "install") return extract_with(extract_install_args, *chosen);
    if (name == "update") return extract_with(extract_update_args, *chosen);
    if (name == "self-update") return extract_with(extract_self_update_args, *chosen);
    if (name == "publish") return extract_with(extract_publish_args, *chosen);
    if (name == "check") return extract_with(extract_check_args, *chosen);
    if (name == "test") return extract_with(extract_test_args, *chosen);
    if (name == "init") return extract_with(extract_init_args, *chosen);
    if (name == "config") return extract_with(extract_config_args, *chosen);
    return extract_with(extract_setup_args, *chosen);
}

CommandTable default_command_table() {
    return CommandTable{&run_install_command, &run_update_command, &run_self_update_command,
                        &run_publish_command, &run_check_command,  &run_test_command,
                        &run_init_command,    &run_config_command, &run_setup_command};
}

CommandResult dispatch_command(Cli cli, const CommandTable& table) {
    return std::visit(
        [&](auto&& args) -> CommandResult {
            using A = std::decay_t<decltype(args)>;
            if constexpr (std::is_same_v<A, InstallArgs>) return table.install(std::move(args));
            else if constexpr (std::is_same_v<A, UpdateArgs>) return table.update(std::move(args));
            else if constexpr (std::is_same_v<A, SelfUpdateArgs>) return table.self_update(std::move(args));
            else if constexpr (std::is_same_v<A, PublishArgs>) return table.publish(std::move(args));
            else if constexpr (std::is_same_v<A, CheckArgs>) return table.check(std::move(args));
            else if constexpr (std::is_same_v<A, TestArgs>) return table.test(std::move(args));
            else if constexpr (std::is_same_v<A, InitArgs>) return table.init(std::move(args));
            else if constexpr (std::is_same_v<A, ConfigArgs>) return table.config(std::move(args));
            else return table.setup(std::move(args));
        },
        std::move(cli.command));
}

namespace {

// The last resort: an exception that escapes a command ends it as a failure
// with the exception's text, after unwinding has run the clean-up of what the
// command held (its working files, its marks), rather than aborting the program.
CommandResult dispatch_catching(Cli cli, const CommandTable& table) {
    try {
        return dispatch_command(std::move(cli), table);
    } catch (const std::exception& e) {
        return std::unexpected(TovikError{exit_code::failure, e.what()});
    } catch (...) {
        return std::unexpected(TovikError{exit_code::failure, "未知异常"});
    }
}

}  // namespace

int run_program(const std::vector<std::string>& args, const CommandTable& table) {
    auto cli = parse_command_line(args);
    if (!cli) {
        if (!cli.error().out.empty()) console().write_out(cli.error().out);
        if (!cli.error().err.empty()) console().write_err(cli.error().err);
        console().flush();
        return cli.error().code;
    }
    auto outcome = dispatch_catching(std::move(*cli), table);
    if (!outcome) {
        console().write_err(outcome.error().message + "\n");
        console().flush();
        return outcome.error().code;
    }
    console().flush();
    return 0;
}

namespace {

// The folders and files that the environment names relative keep meaning what
// they meant where the command started, in whichever folder the run works
// later (`install` and `update --dir` enter the application folder, `test` its
// test environment), for this program and the programs it starts. HOME and
// the XDG folders are taken only absolute, and PATH is left as it is. A
// relative one that cannot be made absolute stops the run before it does
// anything: in another folder it would name another file.
CommandResult anchor_relative_path_variables() {
    struct Variable {
        std::string_view name;
        PathVariableReading reading;
    };
    std::vector<Variable> variables;
    for (const std::string_view name : temporary_folder_variables)
        variables.push_back({name, PathVariableReading::as_is});
    variables.push_back({"TOVIK_CONFIG", PathVariableReading::text});
    variables.push_back({"TOVIK_DESKTOP_DIR", PathVariableReading::as_is});
    variables.push_back({"TOVIK_APP_DIR", PathVariableReading::trimmed_text});
    for (const Variable& variable : variables)
        if (auto anchored = anchor_relative_path_variable(variable.name, variable.reading); !anchored)
            return std::unexpected(TovikError{exit_code::failure, format_text("无法解析环境变量 {} 的相对路径: {}",
                                                                              variable.name, anchored.error().chain())});
    return {};
}

}  // namespace

int cli_main(int argc, char** argv) {
    platform::restore_default_child_signal();
    if (auto anchored = anchor_relative_path_variables(); !anchored) {
        console().write_err(anchored.error().message + "\n");
        console().flush();
        return anchored.error().code;
    }
    if (is_double_click_launch(argc)) return run_double_click_setup();
    std::vector<std::string> args(argv, argv + argc);
    return run_program(args, default_command_table());
}

}  // namespace tovik
