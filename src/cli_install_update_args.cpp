// `install` and `update` arguments.
#include "cli.hpp"
#include "cli_options.hpp"

namespace tovik {

using namespace cli_options;

CLI::App* define_install_args(CLI::App* cmd) {
    // A name without dashes makes the argument positional, and extraction looks it up by this same
    // word. Neither positional is marked required, so `install` without them still parses and
    // leaves both fields empty.
    add_positional(cmd, "TYPE", "包类型：plugin / design-soft / sys / core / web / model（app 请使用 tovik update）");
    add_positional(cmd, "NAME", "包名（可带 @version）");
    add_value(cmd, "--version", "VERSION");
    add_value(cmd, "--dir", "DIR");
    add_flag(cmd, "--gui");
    add_flag(cmd, "--force");
    add_flag(cmd, "--launch");
    add_flag(cmd, "--no-init");
    add_flag(cmd, "--offline");
    add_flag(cmd, "--json");
    return cmd;
}

Extracted<InstallArgs> extract_install_args(const CLI::App& parsed) {
    InstallArgs a;
    auto pkg_type = optional_text(parsed, "TYPE");
    if (!pkg_type) return std::unexpected(pkg_type.error());
    auto name = optional_text(parsed, "NAME");
    if (!name) return std::unexpected(name.error());
    auto version = optional_text(parsed, "--version");
    if (!version) return std::unexpected(version.error());
    auto dir = optional_path(parsed, "--dir");
    if (!dir) return std::unexpected(dir.error());
    a.pkg_type = *pkg_type;
    a.name = *name;
    a.version = *version;
    a.dir = *dir;
    // Each pointer must stand beside its own option name. A wrong pair still compiles, because
    // every field here is a bool, and would silently set the wrong field.
    if (auto r = read_flags(parsed, {{&a.gui, "--gui"}, {&a.force, "--force"}, {&a.launch, "--launch"},
                              {&a.no_init, "--no-init"}, {&a.offline, "--offline"}, {&a.json, "--json"}}); !r) return std::unexpected(r.error());
    return a;
}

CLI::App* define_update_args(CLI::App* cmd) {
    add_flag(cmd, "--all");
    // The brackets and commas are only display text for the help. The option accepts one value, so
    // several types have to arrive in a single comma-separated word.
    add_value(cmd, "--type", "TYPE[,TYPE...]");
    add_flag(cmd, "--check");
    add_flag(cmd, "--offline");
    // The alias is a separate option with its own count, and has no effect on `offline` until
    // extract_update_args reads the pair together.
    add_hidden_alias_flag(cmd, "--no-online");
    add_flag(cmd, "--discover");
    add_flag(cmd, "--init");
    add_flag(cmd, "--startup");
    add_flag(cmd, "--auto");
    add_hidden_alias_flag(cmd, "--install");
    add_flag(cmd, "--force");
    add_value(cmd, "--dir", "DIR");
    add_flag(cmd, "--gui", "启动图形更新窗口");
    add_flag(cmd, "--json");
    return cmd;
}

Extracted<UpdateArgs> extract_update_args(const CLI::App& parsed) {
    UpdateArgs a;
    auto pkg_types = optional_text(parsed, "--type");
    if (!pkg_types) return std::unexpected(pkg_types.error());
    auto dir = optional_path(parsed, "--dir");
    if (!dir) return std::unexpected(dir.error());
    // The two names share one allowance: `--no-online` alone gives true, neither gives false, and
    // `--offline --no-online` adds up to 2 and fails with an error naming `--offline`.
    auto offline = flag_with_alias(parsed, "--offline", "--no-online");
    if (!offline) return std::unexpected(offline.error());
    // `--install` counts as `--auto` in the same way, so giving both is an error too.
    auto auto_flag = flag_with_alias(parsed, "--auto", "--install");
    if (!auto_flag) return std::unexpected(auto_flag.error());
    a.pkg_types = *pkg_types;
    a.dir = *dir;
    a.offline = *offline;
    a.auto_ = *auto_flag;
    // `--offline` and `--auto` are left out of this list on purpose of order: reading them here
    // would overwrite the combined results, turning a lone `--no-online` back into false.
    if (auto r = read_flags(parsed, {{&a.all, "--all"}, {&a.check, "--check"}, {&a.discover, "--discover"},
                              {&a.init, "--init"}, {&a.startup, "--startup"}, {&a.force, "--force"},
                              {&a.gui, "--gui"}, {&a.json, "--json"}}); !r) return std::unexpected(r.error());
    return a;
}

}  // namespace tovik
