// `self-update` and `setup` arguments.
#include "cli.hpp"
#include "cli_options.hpp"

namespace tovik {

using namespace cli_options;

CLI::App* define_self_update_args(CLI::App* cmd) {
    add_flag(cmd, "--check", "只检查是否有新版本，不下载");
    add_flag(cmd, "--force", "同版本也重新下载");
    // The first "s3" is the value name shown in the help, the second the default that
    // required_text returns when `--source` is omitted.
    add_value_with_default(cmd, "--source", "s3", "s3", "下载来源：s3（默认；CDN 已停用，避免缓存导致更新失败）");
    add_flag(cmd, "--json");
    return cmd;
}

Extracted<SelfUpdateArgs> extract_self_update_args(const CLI::App& parsed) {
    SelfUpdateArgs a;
    auto check = flag(parsed, "--check");
    if (!check) return std::unexpected(check.error());
    auto force = flag(parsed, "--force");
    if (!force) return std::unexpected(force.error());
    // Takes the given text or the declared default. The text is not compared with a list of
    // sources, so another word reaches the record unchanged.
    auto source = required_text(parsed, "--source");
    if (!source) return std::unexpected(source.error());
    auto json = flag(parsed, "--json");
    if (!json) return std::unexpected(json.error());
    a.check = *check;
    a.force = *force;
    a.source = *source;
    a.json = *json;
    return a;
}

CLI::App* define_setup_args(CLI::App* cmd) {
    add_flag(cmd, "--offline", "只安装当前 exe 内置版本，不访问网络");
    // The doubled backslashes print as single ones. This path is help text and not a declared
    // default, so omitting `--dir` yields an empty optional.
    add_value(cmd, "--dir", "DIR", "安装目录（默认 %LOCALAPPDATA%\\Programs\\tovik）");
    add_flag(cmd, "--no-path", "不修改用户 PATH");
    add_flag(cmd, "--json", "输出 JSON");
    return cmd;
}

// All four values are read before any is assigned, and the first failed read ends the extraction
// with its error.
Extracted<SetupArgs> extract_setup_args(const CLI::App& parsed) {
    SetupArgs a;
    auto offline = flag(parsed, "--offline");
    if (!offline) return std::unexpected(offline.error());
    auto dir = optional_path(parsed, "--dir");
    if (!dir) return std::unexpected(dir.error());
    auto no_path = flag(parsed, "--no-path");
    if (!no_path) return std::unexpected(no_path.error());
    auto json = flag(parsed, "--json");
    if (!json) return std::unexpected(json.error());
    a.offline = *offline;
    a.dir = *dir;
    a.no_path = *no_path;
    a.json = *json;
    return a;
}

}  // namespace tovik
