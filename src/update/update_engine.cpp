#include "update/update_engine.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/console.hpp"
#include "base/text_format.hpp"
#include "manifest/app_dir.hpp"
#include "manifest/lock_file.hpp"
#include "package_setup/init_scripts.hpp"
#include "update/app_manifest.hpp"
#include "update/app_update.hpp"
#include "update/declared_dependencies.hpp"
#include "update/declared_version_sync.hpp"
#include "update/dependency_resolution.hpp"
#include "update/init_job_order.hpp"
#include "update/installed_files_sweep.hpp"
#include "update/lock_comparison.hpp"
#include "update/lock_record_takeover.hpp"
#include "update/package_kind_label.hpp"
#include "update/package_update.hpp"
#include "update/pending_init.hpp"

namespace tovik {

namespace {

Error abandoned() { return Error("更新已取消").tag(tags::cancelled); }

class EngineRun {
public:
    EngineRun(const UpdateEngineOptions& options, UpdateProgressFn progress)
        : online_(options.online), token_(options.cancel), progress_(std::move(progress)) {}

    Result<void> run() {
        print_line("初始化更新程序...");
        report(0, "读取配置文件...");
        auto manifest = read_local_manifest();
        if (!manifest) return fail(std::move(manifest.error()));
        print_app_info(*manifest);
        local_package_files_missing();
        auto records = read_lock_packages();
        print_line(format_text("\n锁文件状态: {} 个包已安装", records ? records->size() : 0));

        run_pending_init();

        report(5, "检查应用自身更新...");
        auto app = update_app(manifest->name, manifest->version, online_, token_);
        if (!app && token_.is_cancelled()) return fail(abandoned());
        if (app) {
            if (auto again = read_local_manifest()) manifest = std::move(again);
            else print_line(format_text("  重新读取 tovik.json 失败，沿用旧配置: {}", again.error()));
        } else if (is_not_published_error(app.error())) {
            print_line(format_text("  应用自身尚未发布，跳过应用更新: {}", app.error()));
        } else {
            print_line(format_text("  应用自身更新失败: {}", app.error()));
            failures_.push_back(format_text("应用 {}: {}", manifest->name, app.error()));
        }

        DependencyResolution resolution = resolve_dependencies(*manifest, online_, token_);
        if (token_.is_cancelled() && resolution_read_the_store(*manifest)) return fail(abandoned());
        for (const auto& warning : resolution.warnings) print_line(format_text("  警告: {}", warning));
        for (auto& error : resolution.errors) failures_.push_back(std::move(error));
        // Online, the run has resolved what the application wants: a package renamed in the store may take over
        // the record of a name no longer wanted. Offline it knows no more than the declared list, so it takes
        // over no record of another package.
        std::optional<ScopedWantedPackages> wanted;
        if (online_) wanted.emplace(*manifest, resolution);
        const std::size_t total = resolution.packages.empty() ? 1 : resolution.packages.size();
        std::size_t done = 0;

        print_line(online_ ? "\n开始检查依赖更新（以线上版本为准；声明版本用于约束校验）..."
                           : "离线模式：按本地声明版本检查依赖更新...");
        for (const auto& package : resolution.packages) {
            if (!online_ && !lock_needs_update(package.name, package.version)) {
                print_line(format_text("  离线模式：跳过 {} (本地声明 v{})", package.name, package.version));
                ++done;
                continue;
            }
            if (!update_one(package)) return fail(abandoned());
            ++done;
            report(10.0f + 85.0f * static_cast<float>(done) / static_cast<float>(total),
                   format_text("更新{}: {}", package_kind_label(package.kind), package.name));
        }
        save_pending();

        if (!library_jobs_.empty() || !web_jobs_.empty()) {
            print_line("\n执行 init 脚本...");
            run_jobs(init_jobs_in_run_order(library_jobs_, web_jobs_));
            pending_.library_jobs.clear();
            pending_.web_jobs.clear();
            save_pending();
        }

        report(100, failures_.empty() ? "更新完成" : "部分更新失败");
        print_line("\n所有更新检查完成");
        if (failures_.empty()) return {};
        return fail(format_text("以下更新失败:\n  - {}", join_texts(failures_, "\n  - ")));
    }

private:
    void report(float percent, std::string_view message) {
        if (progress_) progress_(percent, message);
        print_line(format_text("进度: {:.1}% - {}", percent, message));
    }

    // The init jobs left by an earlier run run first. A package whose update
    // had started then may have a new lock record without its jobs: its
    // record is dropped so that this run installs it again.
    void run_pending_init() {
        auto pending = read_pending_init();
        if (!pending) {
            eprint_line(format_text("  警告: {:#}", pending.error()));
            return;
        }
        pending_ = std::move(*pending);
        saved_ = pending_;
        for (const auto& name : pending_.installing) {
            print_line(format_text("  上次更新未完成: {}，重新安装", name));
            (void)remove_lock_package(name);
        }
        pending_.installing.clear();
        if (!pending_.library_jobs.empty() || !pending_.web_jobs.empty()) {
            print_line("\n执行上次未完成的 init 脚本...");
            auto jobs = init_jobs_in_run_order(pending_.library_jobs, pending_.web_jobs);
            run_jobs(std::move(jobs));
            pending_.library_jobs.clear();
            pending_.web_jobs.clear();
        }
        save_pending();
    }

    // A stop asked for is noticed only where the run waits on the store: a
    // step that completed goes on to the next wait (or to the end of a run
    // that waits no more); a step that failed while stopping is abandoned.
    bool resolution_read_the_store(const TovikConfig& manifest) const {
        return online_ && !collect_declared_dependencies(manifest).empty();
    }

    // False when the update was cut short by a stop.
    bool update_one(const DeclaredDependency& package) {
        // A package that hands back init jobs is marked before its lock record can change.
        const bool hands_back_jobs = package.kind == DependencyKind::sys || package.kind == DependencyKind::web;
        if (hands_back_jobs) {
            pending_.installing = {package.name};
            save_pending();
        }
        const std::size_t library_before = library_jobs_.size(), web_before = web_jobs_.size();
        auto updated = update_package(package, library_jobs_, web_jobs_, token_);
        pending_.installing.clear();
        pending_.library_jobs.insert(pending_.library_jobs.end(), library_jobs_.begin() + library_before,
                                     library_jobs_.end());
        pending_.web_jobs.insert(pending_.web_jobs.end(), web_jobs_.begin() + web_before, web_jobs_.end());
        if (library_jobs_.size() != library_before || web_jobs_.size() != web_before) save_pending();
        if (!updated && token_.is_cancelled()) return false;
        if (!updated) {
            print_line(format_text("  更新 {} 失败: {:#}", package.name, updated.error()));
            failures_.push_back(format_text("{} {}: {:#}", dependency_kind_name(package.kind), package.name,
                                            updated.error()));
            return true;
        }
        sync_declared_versions(package);
        return true;
    }

    void run_jobs(std::vector<InitScriptJob> jobs) {
        if (jobs.empty()) return;
        if (auto ran = run_init_scripts(std::move(jobs)); !ran) {
            eprint_line(format_text("  执行 init 脚本失败: {}", ran.error()));
            failures_.push_back(format_text("init 脚本: {}", ran.error()));
        }
    }

    void save_pending() {
        if (pending_ == saved_) return;
        if (auto saved = write_pending_init(pending_); !saved) {
            eprint_line(format_text("  警告: {:#}", saved.error()));
            return;
        }
        saved_ = pending_;
    }

    bool online_;
    const CancellationToken& token_;
    UpdateProgressFn progress_;
    std::vector<std::string> failures_;
    InitJobList library_jobs_, web_jobs_;
    PendingInit pending_, saved_;
};

}  // namespace

Result<void> run_update_engine(const UpdateEngineOptions& options, UpdateProgressFn progress) {
    std::optional<ScopedAppDirPin> pin;
    if (options.app_dir) pin.emplace(*options.app_dir);
    return EngineRun(options, std::move(progress)).run();
}

}  // namespace tovik
