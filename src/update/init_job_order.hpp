// The order in which the init jobs collected by package updates run.
#pragma once

#include <string_view>
#include <vector>

#include "manifest/init_script_job.hpp"
#include "update/package_update.hpp"

namespace tovik {

// The system libraries' jobs as they were added, then the web packages' jobs
// in the order they were added; jobs without init files are left out.
std::vector<InitScriptJob> init_jobs_in_added_order(const InitJobList& library_jobs, const InitJobList& web_jobs);

// The order of the web packages' jobs in a full update run, by package name:
// "init" first, the others in byte order.
bool web_job_runs_before(std::string_view a, std::string_view b);

// As above, but the web jobs sorted stably by package name: "init" first,
// the others in byte order. This is the order of a full update run.
std::vector<InitScriptJob> init_jobs_in_run_order(const InitJobList& library_jobs, InitJobList web_jobs);

}  // namespace tovik
