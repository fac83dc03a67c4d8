// The definition of the whole command line.
#include "cli/cli.hpp"

namespace tovik {

namespace {
// One row of the table; `define` adds the arguments to a subcommand that has already been created.
struct SubcommandSpec {
    const char* name;
    const char* about;
    CLI::App* (*define)(CLI::App*);
};

// `parse_command_line` chooses the extraction by these names and treats any it does not list as
// `setup`, so a new row needs a branch there too.
constexpr SubcommandSpec kSubcommands[] = {
    {"install", "安装应用、插件或依赖包", &define_install_args},
    {"update", "检查并安装依赖更新", &define_update_args},
    {"self-update", "更新 tovik CLI 自身", &define_self_update_args},
    {"publish", "发布当前包", &define_publish_args},
    {"check", "校验包清单（设计插件会执行完整规则）", &define_check_args},
    {"test", "本地包自检、构建测试环境并离线演练安装", &define_test_args},
    {"init", "初始化 tovik.json", &define_init_args},
    {"config", "管理 S3 凭证与工具配置", &define_config_args},
    {"setup", "安装 tovik 自身（Windows 双击安装，写入用户 PATH）", &define_setup_args},
};
}  // namespace

std::unique_ptr<CLI::App> build_cli_command() {
    auto app = std::make_unique<CLI::App>(kToolAbout, "tovik");
    app->set_help_flag("--help", "Print help");
    for (const auto& spec : kSubcommands) {
        auto* sub = app->add_subcommand(spec.name, spec.about);
        sub->set_help_flag("--help", "Print help");
        spec.define(sub);
    }
    app->require_subcommand(1);
    // Set on the top-level command only, which leaves `--version` free to be an option with a
    // value in `install` and `init`.
    app->set_version_flag("--version", std::string("tovik ") + kToolVersion, "Print version");
    return app;
}

}  // namespace tovik
