// `publish`, `check` and `test` arguments.
#include "cli/cli.hpp"
#include "cli/cli_options.hpp"

namespace tovik {

using namespace cli_options;

namespace {
// These four texts reach the parser only through define_package_selection, so a change here alters
// the help of `check` and `test` together; `publish` passes its own strings.
constexpr const char* kDirHelp = "包目录（默认当前目录）";
constexpr const char* kTypeHelp = "只接受指定类型；与清单 type 不一致时报错";
constexpr const char* kPlatformHelp = "按指定平台选择 platform-exports（默认当前平台）";
constexpr const char* kManifestOnlyHelp = "允许没有 exports 的“仅清单”包";

}  // namespace

// The package directory is the option `--dir` here, while `check` and `test` take it as the
// positional DIR. Extraction has to use the same spelling as the definition.
CLI::App* define_publish_args(CLI::App* cmd) {
    add_value(cmd, "--dir", "DIR");
    add_value(cmd, "--config", "CONFIG");
    add_flag(cmd, "--dry-run");
    add_value(cmd, "--platform", "PLATFORM");
    add_flag(cmd, "--manifest-only", "只发布 tovik.json，不上传产物（需求 / 训练类包）");
    add_flag(cmd, "--skip-check", "跳过设计插件清单校验（不建议）");
    add_flag(cmd, "--force");
    add_flag(cmd, "--json");
    return cmd;
}

Extracted<PublishArgs> extract_publish_args(const CLI::App& parsed) {
    RecordReader r(parsed);
    // Designated initialisers must follow the order in which the fields are declared, or the
    // record does not compile. They are evaluated from left to right, so the options are read in
    // the order written here.
    PublishArgs a{
        .dir = r.optional_path("--dir"),
        .config = r.optional_path("--config"),
        .dry_run = r.flag("--dry-run"),
        .platform = r.optional_text("--platform"),
        .manifest_only = r.flag("--manifest-only"),
        .skip_check = r.flag("--skip-check"),
        .force = r.flag("--force"),
        .json = r.flag("--json"),
    };
    // Every read above goes through the same reader, and finish is called after the last of them.
    // The record is moved in, so `a` should not be used afterwards.
    return r.finish(std::move(a));
}

namespace {
// The four arguments `check` and `test` declare alike.
void define_package_selection(CLI::App* cmd) {
    add_positional(cmd, "DIR", kDirHelp);
    add_value(cmd, "--type", "TYPE", kTypeHelp);
    add_value(cmd, "--platform", "PLATFORM", kPlatformHelp);
    add_flag(cmd, "--manifest-only", kManifestOnlyHelp);
}

}  // namespace

// `--json` is added outside define_package_selection because `test` puts `--work-dir` and `--keep`
// before it.
CLI::App* define_check_args(CLI::App* cmd) {
    define_package_selection(cmd);
    add_flag(cmd, "--json");
    return cmd;
}

Extracted<CheckArgs> extract_check_args(const CLI::App& parsed) {
    RecordReader r(parsed);
    CheckArgs a{
        .dir = r.optional_path("DIR"),
        .pkg_type = r.optional_text("--type"),
        .platform = r.optional_text("--platform"),
        .manifest_only = r.flag("--manifest-only"),
        .json = r.flag("--json"),
    };
    return r.finish(std::move(a));
}

CLI::App* define_test_args(CLI::App* cmd) {
    define_package_selection(cmd);
    add_value(cmd, "--work-dir", "WORK_DIR", "演练目录，相对 `.tovik/`（默认自动生成）；必须不存在");
    add_flag(cmd, "--keep", "保留演练目录，便于排查");
    add_flag(cmd, "--json");
    return cmd;
}

Extracted<TestArgs> extract_test_args(const CLI::App& parsed) {
    RecordReader r(parsed);
    // The first four reads mirror define_package_selection; the last three match the options
    // define_test_args adds itself. Renaming a shared option means changing both extractors.
    TestArgs a{
        .dir = r.optional_path("DIR"),
        .pkg_type = r.optional_text("--type"),
        .platform = r.optional_text("--platform"),
        .manifest_only = r.flag("--manifest-only"),
        .work_dir = r.optional_path("--work-dir"),
        .keep = r.flag("--keep"),
        .json = r.flag("--json"),
    };
    return r.finish(std::move(a));
}

}  // namespace tovik
