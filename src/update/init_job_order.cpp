/*
 * Flattens the library and web job lists into one run sequence, libraries first; one function
 * copies the jobs, the other hands out pointers into the caller's vectors.
 */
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

std::vector<PendingJob*> jobs_in_run_order(std::vector<PendingJob>& library_jobs, std::vector<PendingJob>& web_jobs) {
    std::stable_sort(web_jobs.begin(), web_jobs.end(), [](const PendingJob& a, const PendingJob& b) {
        const bool a_init = a.name == "init", b_init = b.name == "init";
        if (a_init != b_init) return a_init;
        return a.name < b.name;
    });
    // The pointers are taken after the sort and stay right only while neither vector is resized,
    // reordered or destroyed.
    std::vector<PendingJob*> jobs;
    for (auto* list : {&library_jobs, &web_jobs})
        for (auto& job : *list)
            if (!job.job.files.empty()) jobs.push_back(&job);
    return jobs;
}

}  // namespace tovik
