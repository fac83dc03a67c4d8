// `install` and `update` arguments.
#include "cli/cli.hpp"
#include "cli/cli_options.hpp"

namespace tovik {

using namespace cli_options;

CLI::App* define_install_args(CLI::App* cmd) {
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
    // The type, name and version go through the UTF-8 check, while `--dir` is read as a path and
    // skips it.
    RecordReader r(parsed);
    InstallArgs a{
        .pkg_type = r.optional_text("TYPE"),
        .name = r.optional_text("NAME"),
        .version = r.optional_text("--version"),
        .dir = r.optional_path("--dir"),
        .gui = r.flag("--gui"),
        .force = r.flag("--force"),
        .launch = r.flag("--launch"),
        .no_init = r.flag("--no-init"),
        .offline = r.flag("--offline"),
        .json = r.flag("--json"),
    };
    return r.finish(std::move(a));
}

CLI::App* define_update_args(CLI::App* cmd) {
    add_flag(cmd, "--all");
    // The list stays one text: `--type sys,web` arrives in `pkg_types` as "sys,web", not split.
    add_value(cmd, "--type", "TYPE[,TYPE...]");
    add_flag(cmd, "--check");
    add_flag(cmd, "--offline");
    // The parser knows no link between an alias and its main flag. Only `flag_with_alias` in the
    // extraction joins them, so an alias that is not read there would be accepted and have no
    // effect.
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

// `--offline` and `--no-online` fill one field, as do `--auto` and `--install`. Giving both names
// of a pair counts as a repeat and fails the extraction.
Extracted<UpdateArgs> extract_update_args(const CLI::App& parsed) {
    RecordReader r(parsed);
    UpdateArgs a{
        .all = r.flag("--all"),
        .pkg_types = r.optional_text("--type"),
        .check = r.flag("--check"),
        .offline = r.flag_with_alias("--offline", "--no-online"),
        .discover = r.flag("--discover"),
        .init = r.flag("--init"),
        .startup = r.flag("--startup"),
        .auto_ = r.flag_with_alias("--auto", "--install"),
        .force = r.flag("--force"),
        .dir = r.optional_path("--dir"),
        .gui = r.flag("--gui"),
        .json = r.flag("--json"),
    };
    return r.finish(std::move(a));
}

}  // namespace tovik
