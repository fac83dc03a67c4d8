// `config` and its subcommands.
#include "cli/cli.hpp"
#include "cli/cli_options.hpp"

namespace tovik {

using namespace cli_options;

// The names and argument strings used here are looked up again in `extract_config_command`, so a
// new subcommand or option has to be added in both places.
CLI::App* define_config_subcommands(CLI::App* cmd) {
    auto* list = cmd->add_subcommand("list", "列出当前配置");
    add_flag(list, "--json");

    auto* get = cmd->add_subcommand("get", "读取配置项");
    add_positional(get, "KEY", "", true);
    add_flag(get, "--reveal");
    add_flag(get, "--json");

    auto* set = cmd->add_subcommand("set", "设置配置项（敏感值省略时交互输入）");
    add_positional(set, "KEY", "", true);
    add_positional(set, "VALUE");
    add_flag(set, "--json");

    auto* unset = cmd->add_subcommand("unset", "删除配置项");
    add_positional(unset, "KEY", "", true);

    auto* path = cmd->add_subcommand("path", "输出配置文件路径");
    add_flag(path, "--json");

    // `set_help_flag` replaces the help option a subcommand already has, which leaves the long
    // form alone.
    for (auto* sub : {list, get, set, unset, path}) sub->set_help_flag("--help", "Print help");
    return cmd;
}

CLI::App* define_config_args(CLI::App* cmd) {
    define_config_subcommands(cmd);
    cmd->require_subcommand(1);
    return cmd;
}

Extracted<ConfigCommand> extract_config_command(const CLI::App& parsed) {
    // Without a filter this lists the subcommands met while parsing, not the defined ones.
    // `require_subcommand(1)` already demands one; the test below keeps `front()` valid for any
    // other caller.
    auto chosen = parsed.get_subcommands();
    if (chosen.empty()) return std::unexpected(CLI::RequiredError("A subcommand"));
    const CLI::App& sub = *chosen.front();
    const std::string& name = sub.get_name();
    // Bound to the nested subcommand, because the options were defined on it and not on `config`.
    RecordReader r(sub);
    if (name == "list") return r.finish(ConfigCommand{config_command::List{.json = r.flag("--json")}});
    if (name == "get") {
        config_command::Get v{.key = r.required_text("KEY"), .reveal = r.flag("--reveal"), .json = r.flag("--json")};
        return r.finish(ConfigCommand{std::move(v)});
    }
    if (name == "set") {
        // Braced initialisers run in the order written, so with invalid UTF-8 in both texts the
        // failure reported is that of KEY. An omitted VALUE is no error and arrives as an empty
        // optional.
        config_command::Set v{.key = r.required_text("KEY"), .value = r.optional_text("VALUE"), .json = r.flag("--json")};
        return r.finish(ConfigCommand{std::move(v)});
    }
    if (name == "unset") return r.finish(ConfigCommand{config_command::Unset{.key = r.required_text("KEY")}});
    if (name == "path") return r.finish(ConfigCommand{config_command::Path{.json = r.flag("--json")}});
    // Reached only when a subcommand has been defined without a branch above.
    return std::unexpected(CLI::ExtrasError("The following argument was not expected: " + name,
                                            CLI::ExitCodes::ExtrasError));
}

Extracted<ConfigArgs> extract_config_args(const CLI::App& parsed) {
    auto command = extract_config_command(parsed);
    if (!command) return std::unexpected(command.error());
    return ConfigArgs{std::move(*command)};
}

}  // namespace tovik
