#include "install/app_installer.hpp"

#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "base/console.hpp"
#include "base/text_format.hpp"
#include "base/unicode_text.hpp"
#include "fetch/export_target.hpp"
#include "fetch/remote_reads.hpp"
#include "files/path_display.hpp"
#include "files/text_file.hpp"
#include "install/app_launch.hpp"
#include "install/desktop_shortcut.hpp"
#include "install/file_presence.hpp"
#include "install/install_marker.hpp"
#include "install/program_lookup.hpp"
#include "integrity/checksum.hpp"
#include "manifest/export_paths.hpp"
#include "manifest/json_output.hpp"
#include "manifest/json_value.hpp"
#include "manifest/local_documents.hpp"
#include "manifest/lock_file.hpp"
#include "manifest/package_type.hpp"
#include "manifest/platform.hpp"
#include "manifest/tool_files.hpp"
#include "platform/process_run.hpp"
#include "update/app_manifest.hpp"
#include "update/update_engine.hpp"

namespace tovik {

namespace {

constexpr std::string_view manifest_file_name = tool_files::manifest;

std::string app_config_location(std::string_view name) { return format_text("app/{}/tovik.json", name); }

constexpr const char* app_config_read_failure = "获取应用配置失败";

// The tool's own package, when the application brings it as a core dependency.
constexpr std::string_view tool_package_name = "tovik";

void report(const InstallSink& sink, std::string message, float overall, float step) {
    if (sink) sink(InstallProgress{std::move(message), overall, step});
}

// True when the file matches the digest its application manifest lists for it.
bool matches_listed_digest(const std::filesystem::path& file, const TovikConfig& manifest) {
    const std::string name = file.filename().string();
    if (const FileChecksum* checksum = find_checksum_entry(name, manifest.checksums))
        return verify_file_against_checksum(file, *checksum).has_value();
    auto exports = select_platform_exports(manifest, current_platform());
    if (!exports) return false;
    for (const auto& [key, entry] : *exports->exports) {
        if (strip_leading_dot_slash(entry.file) != name || !entry.sha256) continue;
        auto actual = compute_file_sha256(file);
        return actual && actual->sha256 == to_lower_ascii(*entry.sha256);
    }
    return false;
}

// True when the lock records the core package `tovik` with `file_name` (a
// file in the application folder itself) among the files it placed, in a
// record the install wrote. The engine places a program of a package only
// after checking it against its digest, so such a record stands for a
// verified copy. A record that stood in the lock before the install does not:
// the engine takes it as up to date and neither fetches nor checks its files.
bool tool_package_placed(const std::vector<PackageLock>& records, const std::vector<PackageLock>& records_before,
                         const std::filesystem::path& file_name) {
    for (const auto& record : records) {
        if (record.name != tool_package_name || record.type != package_type_name(PackageType::core)) continue;
        if (std::ranges::find(records_before, record) != records_before.end()) continue;
        for (const auto& entry : record.loader) {
            if (entry.size() < 2) continue;
            auto placed = sanitize_export_target_path(entry[1]);
            if (placed && *placed == file_name) return true;
        }
    }
    return false;
}

// The records of the directory's tovik.lock (none when there is no lock);
// nothing when it cannot be read.
std::optional<std::vector<PackageLock>> lock_records_in(const std::filesystem::path& dir) {
    auto records = read_lock_packages_in(dir);
    if (!records) return std::nullopt;
    return std::move(*records);
}

void run_post_install_self_update(const InstallLog& log, const std::filesystem::path& install_dir,
                                  std::string_view app_name, const std::vector<PackageLock>& records_before) {
    auto tool = find_installed_tool_copy(install_dir, app_name, records_before);
    if (!tool) {
        append_install_log_line(log, "安装目录中未找到 tovik，跳过安装后自更新");
        return;
    }
    append_install_log_line(log, format_text("执行安装后自更新: {} self-update", display_path(*tool)));
    console().flush();
    auto exit = platform::run_process_and_wait(
        platform::ProcessRun{.program = *tool, .args = {"self-update"}, .working_dir = install_dir});
    if (!exit) {
        append_install_log_line(log, format_text("启动安装后的 tovik 自更新失败: {}", exit.error()));
    } else if (!exit->success()) {
        append_install_log_line(log, format_text("安装后的 tovik 自更新失败: {}", platform::describe_exit(*exit)));
    } else {
        append_install_log_line(log, "安装后的 tovik 已自更新到最新版本");
    }
}

}  // namespace

std::optional<std::filesystem::path> find_installed_tool_copy(const std::filesystem::path& install_dir,
                                                              std::string_view app_name,
                                                              const std::vector<PackageLock>& records_before) {
    auto tool = find_tool_executable(install_dir);
    if (!tool) return std::nullopt;
    auto lock = lock_records_in(install_dir);
    if (!lock) return std::nullopt;
    if (tool_package_placed(*lock, records_before, tool->filename())) return tool;
    bool app_recorded = false;
    for (const auto& record : *lock) app_recorded = app_recorded || record.name == app_name;
    if (!app_recorded) return std::nullopt;
    auto manifest_text = read_utf8_file(install_dir / manifest_file_name);
    if (!manifest_text) return std::nullopt;
    auto manifest = parse_manifest_json(*manifest_text);
    if (!manifest || !matches_listed_digest(*tool, *manifest)) return std::nullopt;
    return tool;
}

Result<std::optional<std::filesystem::path>> enter_dir(const std::filesystem::path& dir) {
    std::optional<std::filesystem::path> previous;
    std::error_code ec;
    if (auto current = std::filesystem::current_path(ec); !ec) previous = current;
    std::filesystem::current_path(dir, ec);
    if (ec) return fail(Error::from_error_code(ec).context(format_text("切换目录失败: {}", display_path(dir))));
    return previous;
}

namespace {

// An application already in the folder is never overwritten: its tovik.json
// may only be written again by an unfinished install of the same application,
// or with the same content. When the store's manifest could not be read, that
// cannot be known: the install fails with the failed read, as it would have.
Result<void> refuse_other_application(const std::filesystem::path& install_dir,
                                      const std::filesystem::path& manifest_path, std::string_view name,
                                      const Result<std::string>& fetched) {
    auto present = file_is_present(manifest_path);
    if (!present) return fail(format_text("读取 {} 失败: {}", display_path(manifest_path), present.error()));
    if (!*present || install_marker_names(install_dir, name)) return {};
    if (!fetched) return fail(Error(fetched.error()).context(app_config_read_failure));
    auto existing = read_utf8_file(manifest_path);
    if (existing && *existing == *fetched) return {};
    return fail(format_text("{} 已存在，当前目录已安装应用；更新请执行 tovik update", display_path(manifest_path)));
}

// A fresh install (no tovik.json, no mark of an unfinished install) takes
// over no lock it finds there: such a tovik.lock came from elsewhere (copied
// along with another install's files), and the engine would take its records
// as up to date and neither fetch nor check the files they name. As the
// application's manifest is, it is replaced: the engine starts with no
// records and fetches and verifies every file. Whatever stands at the lock's
// name (a link too, even one that leads nowhere, or a FIFO) is replaced
// without being read or followed.
Result<void> replace_lock_of_fresh_install(const std::filesystem::path& install_dir, const InstallLog& log) {
    const auto present = [&](std::string_view name, Result<bool> (*look)(const std::filesystem::path&)) -> Result<bool> {
        const std::filesystem::path path = install_dir / name;
        auto found = look(path);
        if (!found) return fail(format_text("读取 {} 失败: {}", display_path(path), found.error()));
        return *found;
    };
    // An install that has begun (this one killed, or one that left its manifest) keeps its lock.
    for (const std::string_view begun : {tool_files::manifest, tool_files::installing_marker}) {
        auto found = present(begun, file_is_present);
        if (!found) return fail(std::move(found.error()));
        if (*found) return {};
    }
    auto found = present(tool_files::lock, name_is_taken);
    if (!found) return fail(std::move(found.error()));
    if (!*found) return {};
    const std::filesystem::path lock_path = install_dir / tool_files::lock;
    if (auto written = write_file_replacing_unfollowed(lock_path, lock_to_pretty_json(TovikLock{})); !written)
        return fail(std::move(written.error()).context(format_text("写入 {} 失败", display_path(lock_path))));
    const std::string line = format_text("锁文件已重置（全新安装不沿用已有记录）: {}", display_path(lock_path));
    append_install_log_line(log, line);
    print_line(line);
    return {};
}

}  // namespace

Result<std::string> read_app_config_text(std::string_view name, const InstallSink& sink,
                                         const CancellationToken& cancel) {
    report(sink, "获取应用配置...", 0.1f, 0.0f);
    return read_location_text(app_config_location(name), cancel);
}

Result<TovikConfig> fetch_app_config(const InstallLog& log, std::string_view name, const InstallSink& sink,
                                     const std::filesystem::path& install_dir, Result<std::string> text) {
    append_install_log_line(log, format_text("获取应用配置: {}", app_config_location(name)));
    if (!text) return fail(std::move(text.error()).context(app_config_read_failure));
    append_install_log_line(log, format_text("应用配置: {}", install_log_document(*text)));
    auto config = parse_manifest_json(*text);
    if (!config) return fail(std::move(config.error()).context("解析应用配置失败"));
    if (is_blank(config->name)) return fail("应用配置缺少 name 字段");
    // The name read from the store names the program and its shortcut: it
    // passes the same check as a name typed on the command line.
    if (auto valid = validate_app_name(config->name); !valid) return fail(std::move(valid.error()));
    if (auto same = require_app_manifest_name(*config, name); !same) return fail(std::move(same.error()));
    const std::filesystem::path manifest_path = install_dir / manifest_file_name;
    if (auto written = write_file_replacing_unfollowed(manifest_path, *text); !written)
        return fail(std::move(written.error()).context(format_text("写入 {} 失败", display_path(manifest_path))));
    append_install_log_line(log, format_text("应用配置已写入: {}", display_path(manifest_path)));
    report(sink, "配置准备完成", 0.2f, 1.0f);
    return config;
}

Result<std::filesystem::path> install_app(const std::filesystem::path& install_dir, std::string_view name,
                                          const InstallSink& sink, UpdateProgressFn engine_progress,
                                          FolderRunLock& run_lock, const CancellationToken& cancel) {
    const std::string trimmed = trim_unicode(name);
    if (auto valid = validate_app_name(trimmed); !valid) return fail(std::move(valid.error()));
    // The install reads the folder's lock once, before, during and after the engine's run.
    const RunLocalDocuments documents;

    if (auto made = create_install_dir(install_dir); !made) return fail(std::move(made.error()));
    report(sink, "准备安装...", 0.0f, 0.0f);
    auto text = read_app_config_text(trimmed, sink, cancel);
    // A folder that holds another application is refused before its
    // install.log is started: the log of that application's install stays.
    if (auto kept = refuse_other_application(install_dir, install_dir / manifest_file_name, trimmed, text); !kept)
        return fail(std::move(kept.error()));
    const InstallLog log = write_install_log_header(install_dir / tool_files::install_log);
    append_install_log_line(log, format_text("安装目录: {}", display_path(install_dir)));

    // A lock a fresh install finds is replaced before anything reads it.
    if (text) {
        if (auto replaced = replace_lock_of_fresh_install(install_dir, log); !replaced)
            return fail(std::move(replaced.error()));
    }
    // What the lock held before the install began is not the install's work,
    // also when an unfinished install of this application runs again.
    auto records_before = unfinished_install_lock_before(install_dir, trimmed);
    if (!records_before) records_before = lock_records_in(install_dir).value_or(std::vector<PackageLock>{});
    // Marked before tovik.json exists, so that the same install can always run again until it has finished.
    if (text) {
        if (auto marked = write_install_marker(install_dir, trimmed, *records_before); !marked)
            return fail(std::move(marked.error()));
        // A first attempt killed before its mark was written left its
        // working files in a folder that was no application's yet.
        run_lock.sweep_dead_runs();
    }
    auto config = fetch_app_config(log, trimmed, sink, install_dir, std::move(text));
    if (!config) return fail(std::move(config.error()));

    append_install_log_line(log, "开始执行内置更新引擎（等价 tovik update --auto）");
    report(sink, "正在安装应用与依赖...", 0.2f, 0.0f);
    auto previous = enter_dir(install_dir);
    if (!previous) return fail(std::move(previous.error()));
    // The engine works in the folder just entered (for this thread), whatever TOVIK_APP_DIR says.
    std::error_code ec;
    std::optional<std::filesystem::path> entered;
    if (auto current = std::filesystem::current_path(ec); !ec) entered = current;
    auto ran = run_update_engine(
        UpdateEngineOptions{.app_dir = entered, .online = true, .cancel = cancel, .cancel_companion_start = true},
        std::move(engine_progress));
    if (*previous) std::filesystem::current_path(**previous, ec);
    if (!ran) return fail(std::move(ran.error()).context("安装应用与依赖失败"));

    const std::filesystem::path program = install_dir / exe_file_name(config->name);
    append_install_log_line(log, format_text("安装完成，应用路径: {}", display_path(program)));

    if (auto shortcut = create_desktop_shortcut(config->name, program)) {
        append_install_log_line(log, format_text("桌面快捷方式: {}", display_path(*shortcut)));
    } else {
        append_install_log_line(log, format_text("创建桌面快捷方式失败: {:#}", shortcut.error()));
        console().write_err(format_text("提示: 创建桌面快捷方式失败: {:#}\n", shortcut.error()));
    }

    // The tool copy may run the engine on this folder: the folder is let go first.
    run_lock.release();
    run_post_install_self_update(log, install_dir, config->name, *records_before);
    // The last step has run: the install is finished once its marker is gone.
    if (run_lock.reacquire(folder_run_lock_wait)) {
        remove_install_marker(install_dir);
        run_lock.release();
    }
    report(sink, "安装完成", 1.0f, 1.0f);
    return program;
}

Result<void> create_install_dir(const std::filesystem::path& install_dir) {
    std::error_code ec;
    std::filesystem::create_directories(install_dir, ec);
    if (ec) return fail(Error::from_error_code(ec).context(format_text("创建安装目录失败: {}", display_path(install_dir))));
    return {};
}

Result<std::filesystem::path> install_app_in_folder(const std::filesystem::path& install_dir, std::string_view name,
                                                    const InstallSink& sink, UpdateProgressFn engine_progress,
                                                    const CancellationToken& cancel) {
    if (auto made = create_install_dir(install_dir); !made) return fail(std::move(made.error()));
    auto run_lock = FolderRunLock::acquire_in(install_dir, folder_run_lock_wait, cancel);
    if (!run_lock) return fail(std::move(run_lock.error()));
    return install_app(install_dir, name, sink, std::move(engine_progress), *run_lock, cancel);
}

CommandResult install_app_command(const std::filesystem::path& install_dir, std::string_view name, bool launch,
                                  bool json, FolderRunLock& run_lock) {
    const std::string trimmed = trim_unicode(name);
    if (trimmed.empty()) return std::unexpected(TovikError{exit_code::usage, "缺少应用名"});

    const std::filesystem::path manifest_path = install_dir / manifest_file_name;
    auto present = file_is_present(manifest_path);
    if (!present)
        return std::unexpected(
            TovikError{exit_code::data, format_text("读取 {} 失败: {}", display_path(manifest_path), present.error())});
    if (*present && !install_marker_names(install_dir, trimmed))
        return std::unexpected(TovikError{
            exit_code::data,
            format_text("{} 已存在，当前目录已安装应用；更新请执行 tovik update", display_path(manifest_path))});

    auto sink = std::make_shared<InstallConsoleSink>(json);
    auto program = install_app(install_dir, trimmed, console_install_sink(sink), report_install_progress_to_console(sink),
                               run_lock);
    if (!program) return std::unexpected(TovikError{exit_code::failure, format_text("安装应用失败: {:#}", program.error())});

    if (json) {
        print_json_line(JsonValue{{"name", trimmed}, {"path", display_path(*program)}, {"type", "app"}});
    } else {
        print_line(format_text("已安装应用: {} -> {}", trimmed, display_path(*program)));
    }
    if (launch) {
        if (auto started = launch_executable(*program); !started)
            return std::unexpected(TovikError{exit_code::failure, format_text("启动应用失败: {:#}", started.error())});
    }
    return {};
}

}  // namespace tovik
