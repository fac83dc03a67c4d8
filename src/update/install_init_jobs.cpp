#include "update/install_init_jobs.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "base/console.hpp"
#include "base/text_format.hpp"
#include "manifest/app_dir.hpp"
#include "manifest/lock_file.hpp"
#include "package_setup/companion.hpp"
#include "package_setup/init_scripts.hpp"
#include "update/init_job_order.hpp"
#include "update/lock_record_takeover.hpp"

namespace tovik {

namespace {

// The jobs with init files from `first` on, each with the locked version of
// its package (of `kind`).
std::vector<InstallInitJob> jobs_with_versions(const InitJobList& jobs, DependencyKind kind, std::size_t first = 0) {
    std::vector<InstallInitJob> listed;
    for (std::size_t index = first; index < jobs.size(); ++index) {
        const auto& [name, job] = jobs[index];
        if (job.files.empty()) continue;
        std::optional<std::string> version;
        if (auto locked = locked_package_version(name, dependency_kind_name(kind)); locked && *locked)
            version = **locked;
        listed.push_back({PendingJob{name, std::move(version), job, false}, false});
    }
    return listed;
}

void merge_list(std::vector<PendingJob>& record, const std::vector<InstallInitJob>& jobs) {
    std::erase_if(record, [&](const PendingJob& recorded) {
        return std::any_of(jobs.begin(), jobs.end(),
                           [&](const InstallInitJob& job) { return job.pending.name == recorded.name; });
    });
    for (const auto& job : jobs)
        if (!job.succeeded) record.push_back(job.pending);
}

Error unfinished(Error error) { return std::move(error).tag(tags::init_scripts_unfinished); }

// The merge, and the package marked as being installed (`installing`) or no longer so.
Result<void> keep_jobs(const InstallInitJobs& jobs, std::optional<std::string_view> installing = std::nullopt,
                       std::string_view installed = {}) {
    PendingInit record;
    if (auto recorded = read_pending_init()) record = std::move(*recorded);
    else eprint_line(format_text("  警告: {:#}", recorded.error()));
    PendingInit merged = record;
    merge_list(merged.library_jobs, jobs.library);
    merge_list(merged.web_jobs, jobs.web);
    std::erase(merged.installing, installed);
    if (installing && std::find(merged.installing.begin(), merged.installing.end(), *installing) == merged.installing.end())
        merged.installing.emplace_back(*installing);
    if (merged == record) return {};
    return write_pending_init(merged);
}

}  // namespace

Result<void> merge_pending_init_jobs(const InstallInitJobs& jobs) { return keep_jobs(jobs); }

Result<void> install_package_keeping_jobs(const DeclaredDependency& package, InitJobList& library_jobs,
                                          InitJobList& web_jobs, const CancellationToken& token) {
    // Another kind's record of its name keeps it out (`update_package` refuses
    // it): no mark, which would drop that record.
    const std::string_view type = dependency_kind_name(package.kind);
    const auto records = find_lock_records_of_name(package.name, type);
    const bool hands_back_jobs = (package.kind == DependencyKind::sys || package.kind == DependencyKind::web) &&
                                 refuse_lock_name_clash(records, package.name, type);
    if (!hands_back_jobs) return update_package(package, records, library_jobs, web_jobs, token);
    if (auto marked = keep_jobs({}, package.name); !marked) eprint_line(format_text("  警告: {:#}", marked.error()));
    const std::size_t library_before = library_jobs.size(), web_before = web_jobs.size();
    auto updated = update_package(package, records, library_jobs, web_jobs, token);
    // Cut short, the package may have a new lock record without its jobs: the mark stays.
    if (!updated && token.is_cancelled()) return updated;
    const InstallInitJobs handed_back{jobs_with_versions(library_jobs, DependencyKind::sys, library_before),
                                      jobs_with_versions(web_jobs, DependencyKind::web, web_before)};
    if (auto kept = keep_jobs(handed_back, std::nullopt, package.name); !kept)
        eprint_line(format_text("  警告: {:#}", kept.error()));
    return updated;
}

Result<void> run_install_init_jobs(const InitJobList& library_jobs, const InitJobList& web_jobs,
                                   MissingCompanion missing) {
    InstallInitJobs jobs{jobs_with_versions(library_jobs, DependencyKind::sys),
                         jobs_with_versions(web_jobs, DependencyKind::web)};
    if (jobs.empty()) return {};
    const std::size_t count = jobs.library.size() + jobs.web.size();
    const bool companion = companion_exists_in(resolve_app_dir());
    if (!companion && missing == MissingCompanion::skip) {
        print_line(format_text("  警告: 未找到 kelmond，跳过 {} 个包的 init 脚本；请执行 tovik update 安装 core 后重试",
                               count));
        if (auto kept = merge_pending_init_jobs(jobs); !kept) return fail(unfinished(std::move(kept.error())));
        return {};
    }

    // Kept as not run first: a run that dies while the scripts run leaves them to the next update.
    if (auto kept = merge_pending_init_jobs(jobs); !kept) eprint_line(format_text("  警告: {:#}", kept.error()));
    // The batch's order, the jobs' order here: the libraries' jobs with init files, then the web packages'.
    std::vector<InstallInitJob*> order;
    for (auto* list : {&jobs.library, &jobs.web})
        for (auto& job : *list) order.push_back(&job);
    auto outcome = run_init_script_batch(init_jobs_in_added_order(library_jobs, web_jobs));
    for (auto* job : order) job->succeeded = true;
    // Without a companion program no script ran: the jobs wait as not run.
    for (std::size_t index : outcome.failed_jobs) {
        order[index]->succeeded = false;
        order[index]->pending.failed = companion;
    }
    auto kept = merge_pending_init_jobs(jobs);
    if (!outcome.result) {
        if (!kept) eprint_line(format_text("  警告: {:#}", kept.error()));
        return fail(unfinished(std::move(outcome.result.error())));
    }
    if (!kept) return fail(unfinished(std::move(kept.error())));
    return {};
}

}  // namespace tovik
