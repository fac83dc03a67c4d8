// `publish`, `check` and `test` arguments.
#include "cli.hpp"
#include "cli_options.hpp"

namespace tovik {

using namespace cli_options;

namespace {
constexpr const char* kDirHelp = "包目录（默认当前目录）";
constexpr const char* kTypeHelp = "只接受指定类型；与清单 type 不一致时报错";
constexpr const char* kPlatformHelp = "按指定平台选择 platform-exports（默认当前平台）";
// Used for `check` and `test` only. `publish` describes its own `--manifest-only` separately,
// because there the flag limits what is uploaded.
constexpr const char* kManifestOnlyHelp = "允许没有 exports 的“仅清单”包";

}  // namespace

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

// Failures surface in reading order: directory, config, platform, then the flags. The record is
// returned only after every read has succeeded.
Extracted<PublishArgs> extract_publish_args(const CLI::App& parsed) {
    PublishArgs a;
    auto dir = optional_path(parsed, "--dir");
    if (!dir) return std::unexpected(dir.error());
    auto config = optional_path(parsed, "--config");
    if (!config) return std::unexpected(config.error());
    auto platform = optional_text(parsed, "--platform");
    if (!platform) return std::unexpected(platform.error());
    // One star removes the expected and leaves an optional, so an option that was not given stays
    // empty in the record.
    a.dir = *dir;
    a.config = *config;
    a.platform = *platform;
    // Each field address is paired by hand with its option name. All the fields are bools, so the
    // compiler cannot notice two that are exchanged.
    auto flags = read_flags(parsed, {{&a.dry_run, "--dry-run"}, {&a.manifest_only, "--manifest-only"},
                                                  {&a.skip_check, "--skip-check"}, {&a.force, "--force"},
                                                  {&a.json, "--json"}});
    if (!flags) return std::unexpected(flags.error());
    return a;
}

namespace {
// The four arguments `check` and `test` declare alike.
void define_package_selection(CLI::App* cmd) {
    // Positional and not required, so the command also parses without a directory. The lookup name
    // is "DIR", not "--dir" as in `publish`.
    add_positional(cmd, "DIR", kDirHelp);
    add_value(cmd, "--type", "TYPE", kTypeHelp);
    add_value(cmd, "--platform", "PLATFORM", kPlatformHelp);
    add_flag(cmd, "--manifest-only", kManifestOnlyHelp);
}

// Reads what define_package_selection declares, for any record with the fields dir, pkg_type,
// platform and manifest_only; here these are CheckArgs and TestArgs. The four values are held in
// locals and assigned together, so `a` is untouched on failure. An option added to the shared
// definition needs a matching read here.
template <class Record>
std::expected<void, CLI::Error> extract_package_selection(const CLI::App& parsed, Record& a) {
    auto dir = optional_path(parsed, "DIR");
    if (!dir) return std::unexpected(dir.error());
    auto pkg_type = optional_text(parsed, "--type");
    if (!pkg_type) return std::unexpected(pkg_type.error());
    auto platform = optional_text(parsed, "--platform");
    if (!platform) return std::unexpected(platform.error());
    auto manifest_only = flag(parsed, "--manifest-only");
    if (!manifest_only) return std::unexpected(manifest_only.error());
    a.dir = *dir;
    a.pkg_type = *pkg_type;
    a.platform = *platform;
    a.manifest_only = *manifest_only;
    return {};
}
}  // namespace

CLI::App* define_check_args(CLI::App* cmd) {
    define_package_selection(cmd);
    add_flag(cmd, "--json");
    return cmd;
}

Extracted<CheckArgs> extract_check_args(const CLI::App& parsed) {
    CheckArgs a;
    // The record type is deduced from `a`. On success this leaves only `json` to be filled in.
    if (auto r = extract_package_selection(parsed, a); !r) return std::unexpected(r.error());
    auto json = flag(parsed, "--json");
    if (!json) return std::unexpected(json.error());
    a.json = *json;
    return a;
}

CLI::App* define_test_args(CLI::App* cmd) {
    define_package_selection(cmd);
    // No default is declared, so leaving the option out gives an empty path field; the automatic
    // directory mentioned in the help is not chosen here.
    add_value(cmd, "--work-dir", "WORK_DIR", "演练目录，相对 `.tovik/`（默认自动生成）；必须不存在");
    add_flag(cmd, "--keep", "保留演练目录，便于排查");
    add_flag(cmd, "--json");
    return cmd;
}

Extracted<TestArgs> extract_test_args(const CLI::App& parsed) {
    TestArgs a;
    if (auto r = extract_package_selection(parsed, a); !r) return std::unexpected(r.error());
    auto work_dir = optional_path(parsed, "--work-dir");
    if (!work_dir) return std::unexpected(work_dir.error());
    a.work_dir = *work_dir;
    // These flags are read after the shared arguments and the work directory, so an error in
    // either of those is reported first.
    auto flags = read_flags(parsed, {{&a.keep, "--keep"}, {&a.json, "--json"}});
    if (!flags) return std::unexpected(flags.error());
    return a;
}

}  // namespace tovik
