#include "update/init_job_order.hpp"

#include <algorithm>

namespace tovik {

std::vector<InitScriptJob> init_jobs_in_added_order(const InitJobList& library_jobs, const InitJobList& web_jobs) {
    std::vector<InitScriptJob> jobs;
    for (const auto* list : {&library_jobs, &web_jobs})
        for (const auto& [name, job] : *list)
            if (!job.files.empty()) jobs.push_back(job);
    return jobs;
}

bool web_job_runs_before(std::string_view a, std::string_view b) {
    const bool a_init = a == "init", b_init = b == "init";
    if (a_init != b_init) return a_init;
    return a < b;
}

std::vector<InitScriptJob> init_jobs_in_run_order(const InitJobList& library_jobs, InitJobList web_jobs) {
    std::stable_sort(web_jobs.begin(), web_jobs.end(),
                     [](const auto& a, const auto& b) { return web_job_runs_before(a.first, b.first); });
    return init_jobs_in_added_order(library_jobs, web_jobs);
}

}  // namespace tovik
