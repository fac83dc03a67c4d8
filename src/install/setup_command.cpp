/*
 * Runs the self-install with the parsed arguments and reports the result as one JSON line or as
 * text for a person. An install error ends the command with the failure exit code, while trouble
 * with the command link only prints a warning and the command still succeeds. Link messages go to
 * standard error in both modes, so they do not mix with the JSON on standard output.
 */
#include "install/setup_command.hpp"

#include "base/console.hpp"
#include "base/text_format.hpp"
#include "files/path_display.hpp"
#include "install/self_install.hpp"
#include "manifest/json_output.hpp"
#include "manifest/json_value.hpp"

namespace tovik {

namespace {

// On standard error: what keeps a new shell from finding the program by name.
void report_command_link(const std::optional<CommandLink>& link) {
    if (!link) return;
    if (!link->in_place) {
        eprint_line(format_text("警告: {}", link->problem));
        return;
    }
    // The search path lists folders, so the link's parent is what gets looked up: for
    // "/opt/bin/tovik" that is "/opt/bin".
    const auto folder = link->link.parent_path();
    if (!folder_on_search_path(folder))
        eprint_line(format_text("提示: 请把 {} 加入 PATH（新的登录会话会自动加入）", folder));
}

}  // namespace

CommandResult run_setup_command(SetupArgs args) {
    // `dir` is moved out of `args` here, so code below must read the settings from `options`.
    const SelfInstallOptions options{.offline = args.offline,
                                     .dir = std::move(args.dir),
                                     .no_path = args.no_path,
                                     .json = args.json,
                                     .double_click = false};
    auto outcome = self_install(options);
    if (!outcome) return std::unexpected(TovikError{exit_code::failure, format_text("安装 tovik 失败: {:#}", outcome.error())});

    if (options.json) {
        print_json_line(JsonValue{{"log", display_path(outcome->log_path)},
                                  {"path", display_path(outcome->exe_path)},
                                  {"path_updated", outcome->path_updated},
                                  {"source", std::string(install_source_name(outcome->source))},
                                  {"version", outcome->version}});
        report_command_link(outcome->command_link);
        return {};
    }
    print_line(format_text("已安装 tovik v{} 到 {}", outcome->version, outcome->exe_path));
    // A false `path_updated` covers both an entry that was already there and a failed write, so
    // the second message names both and points to the log. When the user asked for no Path change,
    // neither line is printed.
    if (outcome->path_updated)
        print_line("已加入用户 PATH；请打开新的终端后再运行 tovik");
    else if (!options.no_path)
        print_line("用户 PATH 无需修改（已包含安装目录或写入失败，详见日志）");
    report_command_link(outcome->command_link);
    print_line(format_text("安装日志: {}", outcome->log_path));
    print_line("验证: 新开 cmd 执行 tovik --version");
    return {};
}

}  // namespace tovik
