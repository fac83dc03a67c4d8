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

namespace tovik {

namespace {

// The jobs with init files, each with its package's locked version.
std::vector<InstallInitJob> jobs_with_versions(const InitJobList& jobs) {
    std::vector<InstallInitJob> listed;
    for (const auto& [name, job] : jobs) {
        if (job.files.empty()) continue;
        std::optional<std::string> version;
        if (auto locked = locked_package_version(name); locked && *locked) version = **locked;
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

}  // namespace

Result<void> merge_pending_init_jobs(const InstallInitJobs& jobs) {
    PendingInit record;
    if (auto recorded = read_pending_init()) record = std::move(*recorded);
    else eprint_line(format_text("  警告: {:#}", recorded.error()));
    PendingInit merged = record;
    merge_list(merged.library_jobs, jobs.library);
    merge_list(merged.web_jobs, jobs.web);
    if (merged == record) return {};
    return write_pending_init(merged);
}

Result<void> run_install_init_jobs(const InitJobList& library_jobs, const InitJobList& web_jobs,
                                   MissingCompanion missing) {
    InstallInitJobs jobs{jobs_with_versions(library_jobs), jobs_with_versions(web_jobs)};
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
