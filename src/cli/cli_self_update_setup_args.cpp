// `self-update` and `setup` arguments.
#include "cli/cli.hpp"
#include "cli/cli_options.hpp"

namespace tovik {

using namespace cli_options;

CLI::App* define_self_update_args(CLI::App* cmd) {
    add_flag(cmd, "--check", "只检查是否有新版本，不下载");
    add_flag(cmd, "--force", "同版本也重新下载");
    // The first "s3" stands where other calls pass the value's display name, the second is the
    // default. Both have to be changed if the default source changes.
    add_value_with_default(cmd, "--source", "s3", "s3", "下载来源：s3（默认；CDN 已停用，避免缓存导致更新失败）");
    add_flag(cmd, "--json");
    return cmd;
}

Extracted<SelfUpdateArgs> extract_self_update_args(const CLI::App& parsed) {
    RecordReader r(parsed);
    SelfUpdateArgs a{
        .check = r.flag("--check"),
        .force = r.flag("--force"),
        .source = r.required_text("--source"),
        .json = r.flag("--json"),
    };
    return r.finish(std::move(a));
}

CLI::App* define_setup_args(CLI::App* cmd) {
    add_flag(cmd, "--offline", "只安装当前 exe 内置版本，不访问网络");
    // The directory in the help is text for the reader only. No default is declared, so the field
    // is an optional path.
    add_value(cmd, "--dir", "DIR", "安装目录（默认 %LOCALAPPDATA%\\Programs\\tovik）");
    add_flag(cmd, "--no-path", "不修改用户 PATH");
    add_flag(cmd, "--json", "输出 JSON");
    return cmd;
}

Extracted<SetupArgs> extract_setup_args(const CLI::App& parsed) {
    RecordReader r(parsed);
    SetupArgs a{
        .offline = r.flag("--offline"),
        .dir = r.optional_path("--dir"),
        .no_path = r.flag("--no-path"),
        .json = r.flag("--json"),
    };
    return r.finish(std::move(a));
}

}  // namespace tovik
