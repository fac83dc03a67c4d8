/*
 * Runs the self-check of a package, installs its dependencies into `.tovik/env` and rehearses its
 * installation below `.tovik`. One CheckReport carries the items from the self-check through the
 * dependency step and the rehearsal, and its failure count decides both whether the later steps
 * run and how the command ends. Problems that prevent the run itself return an error at once,
 * without a printed report; problems of the package become items of the report, which is printed
 * before the failure is returned.
 */
#include "authoring/test_command.hpp"

#include <system_error>

#include "authoring/check_command.hpp"
#include "authoring/check_report.hpp"
#include "authoring/test_command_dependencies.hpp"
#include "authoring/test_command_gitignore.hpp"
#include "authoring/test_rehearsal.hpp"
#include "base/console.hpp"
#include "base/text_format.hpp"
#include "files/path_display.hpp"
#include "manifest/json_output.hpp"
#include "manifest/package_type.hpp"
#include "manifest/platform.hpp"
#include "update/folder_run_lock.hpp"

namespace tovik {

namespace fs = std::filesystem;

namespace {

// True when `path` is a symbolic link or something other than a directory;
// links are not followed.
bool is_link_or_not_directory(const fs::path& path) {
    // A missing path gives false, so that the callers go on and create it.
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec || status.type() == fs::file_type::not_found) return false;
    return status.type() != fs::file_type::directory;
}

// No dir means the current directory, an absolute one is taken as it stands, and a relative one is
// joined on: in /a, "b" gives /a/b. The current directory is read first, so failing to read it
// ends the command even for an absolute dir.
std::expected<fs::path, TovikError> package_dir_of(const std::optional<fs::path>& dir) {
    std::error_code ec;
    fs::path current = fs::current_path(ec);
    if (ec) return std::unexpected(error_from_io(ec));
    if (!dir) return current;
    if (dir->is_absolute()) return *dir;
    current = fs::current_path(ec);
    if (ec) return std::unexpected(error_from_io(ec));
    return current / *dir;
}

// `.tovik` made ready; it may not be a link or a file: the clean-up of a
// cloned package must never reach elsewhere.
std::expected<void, TovikError> prepare_test_dir(const fs::path& test_dir) {
    if (is_link_or_not_directory(test_dir))
        return std::unexpected(new_failure_error(
            format_text("创建 .tovik 目录失败: {} 不是目录（符号链接或文件）", display_path(test_dir))));
    std::error_code ec;
    fs::create_directories(test_dir, ec);
    if (ec) return std::unexpected(new_failure_error(format_text("创建 .tovik 目录失败: {}", error_from_io(ec).message)));
    return {};
}

// `.tovik/env` emptied, under the same rule.
std::expected<void, TovikError> prepare_env_dir(const fs::path& env_dir) {
    std::error_code ec;
    if (is_link_or_not_directory(env_dir))
        return std::unexpected(new_failure_error(
            format_text("清理 .tovik/env 失败: {} 不是目录（符号链接或文件）", display_path(env_dir))));
    // Packages left by an earlier run must not be mistaken for results of this one, so the folder
    // is removed whole and made anew below. A folder that does not exist yet skips the removal.
    if (fs::symlink_status(env_dir, ec).type() == fs::file_type::directory && !ec) {
        fs::remove_all(env_dir, ec);
        if (ec) return std::unexpected(new_failure_error(format_text("清理 .tovik/env 失败: {}", error_from_io(ec).message)));
    }
    fs::create_directories(env_dir, ec);
    if (ec) return std::unexpected(new_failure_error(format_text("创建 .tovik/env 失败: {}", error_from_io(ec).message)));
    return {};
}

bool has_dependencies(const TovikConfig& manifest) {
    for (DependencyKind kind : all_dependency_kinds)
        if (!dependency_map_of(manifest, kind).empty()) return true;
    return false;
}

}  // namespace

CommandResult run_test_command(TestArgs args) {
    const auto package_dir = package_dir_of(args.dir);
    if (!package_dir) return std::unexpected(package_dir.error());
    const fs::path& p = *package_dir;
    const fs::path test_dir = p / ".tovik";
    const fs::path env_dir = test_dir / "env";
    const fs::path gitignore = p / ".gitignore";

    // This order matters: the lock file lies in `.tovik`, so that folder must exist first, and
    // `.tovik/env` is emptied only once the lock is held, or a second run could delete the
    // packages a first one is still installing.
    if (auto prepared = prepare_test_dir(test_dir); !prepared) return prepared;
    // One test run at a time per package: each one empties the dependency
    // folder, so its run lock lies beside it, in `.tovik`.
    auto run_lock = FolderRunLock::acquire(test_dir / folder_run_lock_file_name, env_dir, folder_run_lock_wait);
    if (!run_lock) return std::unexpected(new_failure_error(run_lock.error().chain()));
    if (auto prepared = prepare_env_dir(env_dir); !prepared) return prepared;
    const auto ignored = ensure_test_dir_ignored(gitignore);
    if (!ignored) return std::unexpected(ignored.error());

    const std::string platform = args.platform.value_or(current_platform());
    auto self_check = self_check_package(p, args.pkg_type, platform, args.manifest_only);
    if (!self_check) return std::unexpected(std::move(self_check.error()));
    const auto type = manifest_package_type(self_check->manifest);
    if (!type) return std::unexpected(type.error());

    // A copy of the self-check's report, so that the items added from here on are counted and
    // printed together with its own.
    CheckReport report = self_check->report;
    push_check_pass(report, "测试目录已就绪", display_path(test_dir));
    push_check_pass(report, std::string(ignore_outcome_label(*ignored)), display_path(gitignore));

    // Failures found by the self-check or the rehearsal end with the data code; a failed
    // dependency step puts its own code here instead.
    std::int32_t failure_code = exit_code::data;
    std::vector<JsonValue> dependencies;
    std::optional<TestRehearsal> rehearsal;
    // A package that already failed its self-check is neither installed nor rehearsed. `rehearsal`
    // then stays empty, and the JSON result has no "files", "kept" or "work_dir".
    if (check_failure_count(report) == 0) {
        // Called on the spot so that an unknown dependency kind and a failed installation arrive
        // as one result and become the same item, "依赖安装". A manifest without dependencies gives an
        // empty list and starts no installation.
        auto installed = [&]() -> std::expected<std::vector<JsonValue>, TovikError> {
            auto test_manifest = check_test_dependency_types(self_check->manifest);
            if (!test_manifest) return std::unexpected(std::move(test_manifest.error()));
            if (!has_dependencies(*test_manifest)) return std::vector<JsonValue>{};
            return install_test_dependencies(*test_manifest, env_dir, report);
        }();
        if (installed) {
            dependencies = std::move(*installed);
            auto rehearsed = build_test_rehearsal(p, *self_check, args.manifest_only, args.keep, args.work_dir,
                                                  test_dir, report);
            if (!rehearsed) return std::unexpected(std::move(rehearsed.error()));
            rehearsal = std::move(*rehearsed);
        } else {
            // Recorded rather than returned, so the report still reaches the user; the rehearsal
            // is skipped.
            push_check_failure(report, "依赖安装", installed.error().message);
            failure_code = installed.error().code;
        }
    }

    // Counted again because the dependency step and the rehearsal may have added failed items
    // since the test above.
    const std::size_t failures = check_failure_count(report);
    if (args.json) {
        const TovikConfig& manifest = self_check->manifest;
        JsonValue result = {
            {"checks", check_items_to_json(report)},
            {"dependencies", dependencies},
            {"dir", display_path(p)},
            {"env_dir", display_path(env_dir)},
            {"gitignore", ignore_outcome_word(*ignored)},
            {"manifest_only", args.manifest_only},
            {"name", manifest.name},
            {"passed", failures == 0},
            {"platform", platform},
            {"tovik_dir", display_path(test_dir)},
            {"type", package_type_name(*type)},
            {"uuid", manifest.uuid ? JsonValue(*manifest.uuid) : JsonValue(nullptr)},
            {"version", manifest.version},
        };
        if (rehearsal) {
            result["files"] = rehearsal->files;
            result["kept"] = rehearsal->kept;
            result["work_dir"] = display_path(rehearsal->work_dir);
        }
        print_json_line(result);
    } else {
        print_check_report(report);
        print_line(format_text("测试目录: {}", display_path(test_dir)));
        print_line(format_text("依赖目录: {}", display_path(env_dir)));
        if (rehearsal) {
            print_line(format_text("演练目录: {}", display_path(rehearsal->work_dir)));
            if (rehearsal->kept) print_line("已保留演练目录（--keep）");
        }
    }
    // Comes after the output, so a failing run prints its report first. Two failed items give
    // "包自检失败: 2 项".
    if (failures > 0) return std::unexpected(TovikError{failure_code, format_text("包自检失败: {} 项", failures)});
    return {};
}

}  // namespace tovik
