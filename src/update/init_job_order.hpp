// The order in which the init jobs collected by package updates run.
#pragma once

#include <vector>

#include "manifest/init_script_job.hpp"
#include "update/package_update.hpp"
#include "update/pending_init.hpp"

namespace tovik {

// The system libraries' jobs as they were added, then the web packages' jobs
// in the order they were added; jobs without init files are left out.
std::vector<InitScriptJob> init_jobs_in_added_order(const InitJobList& library_jobs, const InitJobList& web_jobs);

// The order of a full update run: the system libraries' jobs as they were
// added, then the web packages' jobs sorted stably by package name ("init"
// first, the others in byte order; `web_jobs` is sorted so); jobs without
// init files are left out.
std::vector<PendingJob*> jobs_in_run_order(std::vector<PendingJob>& library_jobs, std::vector<PendingJob>& web_jobs);

}  // namespace tovik
