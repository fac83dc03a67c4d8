#include "update/update_engine.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/console.hpp"
#include "base/text_format.hpp"
#include "manifest/app_dir.hpp"
#include "manifest/local_documents.hpp"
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

void report_progress(const UpdateProgressFn& progress, float percent, std::string_view message) {
    if (progress) progress(percent, message);
    print_line(format_text("进度: {:.1}% - {}", percent, message));
}

Error abandoned() { return Error("更新已取消").tag(tags::cancelled); }

// Recorded init jobs: the system libraries' and the web packages'.
struct JobLists {
    std::vector<PendingJob> library;
    std::vector<PendingJob> web;
};

// Drops the record a cut-short update of `name` may have left: only a
// package that hands back init jobs is marked, so a record of its name under
// another kind is another package's and stays.
void drop_marked_records(std::string_view name) {
    auto records = read_lock_packages();
    if (!records) return;
    for (const auto& record : *records) {
        if (record.name == name && (record.type == dependency_kind_name(DependencyKind::sys) ||
                                    record.type == dependency_kind_name(DependencyKind::web)))
            (void)remove_lock_package(record.name, record.type);
    }
}

// A recorded job stays while its package is in tovik.lock at the job's
// version, declared or not (a design package's dependencies are installed by
// that package's install, never by the update).
bool package_still_installed(const PendingJob& job, DependencyKind kind) {
    auto records = read_lock_packages();
    return records && job_package_installed(job, kind, *records);
}

class EngineRun {
public:
    EngineRun(const UpdateEngineOptions& options, UpdateProgressFn progress)
        : online_(options.online),
          token_(options.cancel),
          init_token_(options.cancel_companion_start ? options.cancel : CancellationToken::none()),
          progress_(std::move(progress)) {}

    Result<void> run() {
        report_update_start(progress_);
        auto manifest = read_local_manifest();
        if (!manifest) return fail(std::move(manifest.error()));
        print_app_info(*manifest);
        local_package_files_missing();
        auto records = read_lock_packages();
        print_line(format_text("\n锁文件状态: {} 个包已安装", records ? records->size() : 0));

        run_pending_init();
        if (init_given_up_) return fail(abandoned());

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
        // the record of a name no longer wanted (once every manifest below the application has been read).
        // Offline it knows no more than the declared list, so it takes over no record of another package.
        std::optional<ScopedWantedPackages> wanted;
        if (online_)
            wanted.emplace(*manifest, resolution, [this, &manifest] { return every_dependency(*manifest); });
        const std::size_t total = resolution.packages.empty() ? 1 : resolution.packages.size();
        std::size_t done = 0;

        print_line(online_ ? "\n开始检查依赖更新（以线上版本为准；声明版本用于约束校验）..."
                           : "离线模式：按本地声明版本检查依赖更新...");
        for (const auto& package : resolution.packages) {
            if (!online_ && !lock_needs_update(package.name, dependency_kind_name(package.kind), package.version)) {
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

        JobLists retried = jobs_to_retry();
        JobLists failed;
        if (!added_.library.empty() || !added_.web.empty() || !retried.library.empty() || !retried.web.empty()) {
            print_line("\n执行 init 脚本...");
            failed = run_jobs(JobLists{concat(std::move(retried.library), added_.library),
                                       concat(std::move(retried.web), added_.web)});
        }
        // What failed stays for the next runs; every other job is done with.
        pending_.library_jobs = concat(held_.library, std::move(failed.library));
        pending_.web_jobs = concat(held_.web, std::move(failed.web));
        save_pending();
        if (init_given_up_) return fail(abandoned());

        report(100, failures_.empty() ? "更新完成" : "部分更新失败");
        print_line("\n所有更新检查完成");
        if (failures_.empty()) return {};
        return fail(format_text("以下更新失败:\n  - {}", join_texts(failures_, "\n  - ")));
    }

private:
    void report(float percent, std::string_view message) { report_progress(progress_, percent, message); }

    // The init jobs left by an earlier run that never ran run first. A
    // package whose update had started then may have a new lock record
    // without its jobs: its record is dropped so that this run installs it
    // again. Jobs that ran and failed wait for this run's init phase; a job
    // whose package has left tovik.lock or is now at another version is dropped.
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
            drop_marked_records(name);
        }
        pending_.installing.clear();

        JobLists unrun;
        for (auto [list, waiting, fresh, kind] :
             {std::tuple{&pending_.library_jobs, &retry_.library, &unrun.library, DependencyKind::sys},
              std::tuple{&pending_.web_jobs, &retry_.web, &unrun.web, DependencyKind::web}}) {
            for (auto& job : *list) {
                if (!package_still_installed(job, kind)) continue;
                (job.failed ? waiting : fresh)->push_back(std::move(job));
            }
        }
        if (!unrun.library.empty() || !unrun.web.empty()) {
            print_line("\n执行上次未完成的 init 脚本...");
            held_ = run_jobs(std::move(unrun));
        }
        pending_.library_jobs = concat(held_.library, retry_.library);
        pending_.web_jobs = concat(held_.web, retry_.web);
        save_pending();
    }

    // The jobs of earlier runs that failed and run again now: not those of a
    // package that this run updated (its new jobs take their place), nor
    // those of a package that has left tovik.lock or is now at another version.
    JobLists jobs_to_retry() const {
        JobLists retry;
        for (auto [from, to, updated, kind] :
             {std::tuple{&retry_.library, &retry.library, &added_.library, DependencyKind::sys},
              std::tuple{&retry_.web, &retry.web, &added_.web, DependencyKind::web}}) {
            for (const auto& job : *from) {
                const bool replaced = std::any_of(updated->begin(), updated->end(),
                                                  [&](const PendingJob& added) { return added.name == job.name; });
                if (replaced || !package_still_installed(job, kind)) continue;
                to->push_back(job);
            }
        }
        return retry;
    }

    // Every package below the application with the dependencies of each
    // followed, read from the store at the first call of a run.
    const DependencyResolution& every_dependency(const TovikConfig& manifest) {
        if (!everything_) {
            StoreManifestSource source(token_);
            everything_ = resolve_every_dependency(manifest, source);
        }
        return *everything_;
    }

    // A stop asked for is noticed only where the run waits on the store: a
    // step that completed goes on to the next wait (or to the end of a run
    // that waits no more); a step that failed while stopping is abandoned.
    bool resolution_read_the_store(const TovikConfig& manifest) const {
        return online_ && !collect_declared_dependencies(manifest).empty();
    }

    // False when the update was cut short by a stop.
    bool update_one(const DeclaredDependency& package) {
        // A package that hands back init jobs is marked before its lock record
        // can change; not one that another kind's record of its name keeps out
        // (`update_package` refuses it), since a mark drops the record of its name.
        const std::string_view type = dependency_kind_name(package.kind);
        const auto records = find_lock_records_of_name(package.name, type);
        const bool hands_back_jobs = (package.kind == DependencyKind::sys || package.kind == DependencyKind::web) &&
                                     refuse_lock_name_clash(records, package.name, type);
        if (hands_back_jobs) {
            pending_.installing = {package.name};
            save_pending();
        }
        const std::size_t library_before = library_jobs_.size(), web_before = web_jobs_.size();
        auto updated = update_package(package, records, library_jobs_, web_jobs_, token_);
        // Cut short, the package may have a new lock record without its jobs: the mark stays.
        if (!updated && token_.is_cancelled()) return false;
        pending_.installing.clear();
        record_new_jobs(library_jobs_, DependencyKind::sys, library_before, pending_.library_jobs, added_.library);
        record_new_jobs(web_jobs_, DependencyKind::web, web_before, pending_.web_jobs, added_.web);
        // Saved at once, also when nothing changed: a mark left behind would
        // make a later run install a current package again.
        save_pending();
        if (!updated) {
            print_line(format_text("  更新 {} 失败: {:#}", package.name, updated.error()));
            failures_.push_back(format_text("{} {}: {:#}", dependency_kind_name(package.kind), package.name,
                                            updated.error()));
            return true;
        }
        sync_declared_versions(package);
        return true;
    }

    // The jobs a package update added to `jobs` from `from` on, with the
    // locked version of their package (of `kind`), into the record and this run's list.
    static void record_new_jobs(const InitJobList& jobs, DependencyKind kind, std::size_t from,
                                std::vector<PendingJob>& record, std::vector<PendingJob>& added) {
        for (std::size_t i = from; i < jobs.size(); ++i) {
            const auto& [name, job] = jobs[i];
            auto locked = locked_package_version(name, dependency_kind_name(kind));
            std::optional<std::string> version;
            if (locked && *locked) version = **locked;
            PendingJob pending{name, std::move(version), job, false};
            record.push_back(pending);
            added.push_back(std::move(pending));
        }
    }

    static std::vector<PendingJob> concat(std::vector<PendingJob> first, std::vector<PendingJob> second) {
        first.insert(first.end(), std::make_move_iterator(second.begin()), std::make_move_iterator(second.end()));
        return first;
    }

    // Runs the jobs (the libraries' in order, then the web packages' in run
    // order; jobs without init files are left out) and hands back those that
    // failed, marked so; a failure of the batch is one of this run's.
    JobLists run_jobs(JobLists jobs) {
        const std::vector<PendingJob*> ran = jobs_in_run_order(jobs.library, jobs.web);
        if (ran.empty()) return {};
        std::vector<InitScriptJob> scripts;
        for (PendingJob* job : ran) {
            job->failed = false;  // this run decides
            scripts.push_back(job->job);
        }
        auto outcome = run_init_script_batch(std::move(scripts), init_token_);
        if (!outcome.result && outcome.result.error().has_tag(tags::cancelled)) init_given_up_ = true;
        if (!outcome.result) {
            eprint_line(format_text("  执行 init 脚本失败: {}", outcome.result.error()));
            failures_.push_back(format_text("init 脚本: {}", outcome.result.error()));
        }
        for (std::size_t index : outcome.failed_jobs) ran[index]->failed = true;
        JobLists failed;
        for (auto [list, kept] : {std::pair{&jobs.library, &failed.library}, std::pair{&jobs.web, &failed.web}})
            for (auto& job : *list)
                if (job.failed) kept->push_back(std::move(job));
        return failed;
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
    const CancellationToken& init_token_;  // what the companion's start in the init phase gives up for
    bool init_given_up_ = false;           // a companion start was given up: the run ends as abandoned
    UpdateProgressFn progress_;
    std::vector<std::string> failures_;
    std::optional<DependencyResolution> everything_;  // see every_dependency
    InitJobList library_jobs_, web_jobs_;  // handed back by this run's package updates
    JobLists added_;  // the same, with their packages' versions
    JobLists held_;   // jobs of an earlier run that failed at this run's start: not run again in this run
    JobLists retry_;  // jobs that failed in earlier runs: tried again in this run's init phase
    PendingInit pending_, saved_;
};

}  // namespace

void report_update_start(const UpdateProgressFn& progress) {
    print_line("初始化更新程序...");
    report_progress(progress, 0, "读取配置文件...");
}

Result<void> run_update_engine(const UpdateEngineOptions& options, UpdateProgressFn progress) {
    std::optional<ScopedAppDirPin> pin;
    if (options.app_dir) pin.emplace(*options.app_dir);
    // The run reads tovik.lock and tovik.json once and keeps what it writes.
    const RunLocalDocuments documents;
    return EngineRun(options, std::move(progress)).run();
}

}  // namespace tovik
