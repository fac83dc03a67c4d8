#include "install/setup_command.hpp"

#include "base/console.hpp"
#include "base/text_format.hpp"
#include "files/path_display.hpp"
#include "install/self_install.hpp"
#include "manifest/json_output.hpp"
#include "manifest/json_value.hpp"

namespace tovik {

CommandResult run_setup_command(SetupArgs args) {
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
        return {};
    }
    print_line(format_text("已安装 tovik v{} 到 {}", outcome->version, outcome->exe_path));
    if (outcome->path_updated)
        print_line("已加入用户 PATH；请打开新的终端后再运行 tovik");
    else if (!options.no_path)
        print_line("用户 PATH 无需修改（已包含安装目录或写入失败，详见日志）");
    print_line(format_text("安装日志: {}", outcome->log_path));
    print_line("验证: 新开 cmd 执行 tovik --version");
    return {};
}

}  // namespace tovik
