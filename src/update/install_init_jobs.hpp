// The init jobs of the runs that install packages outside a full update (one
// package with what it depends on, a design package's dependencies): they run
// around the companion program, and those that did not run or failed are
// kept in the pending init record, beside the jobs of other packages recorded
// there, so that the next full update runs them. The callers hold the
// folder's run lock.
#pragma once

#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "update/package_update.hpp"
#include "update/pending_init.hpp"

namespace tovik {

namespace tags {
// The packages were installed and recorded: only their init scripts did not
// all run to success (those wait in the pending init record), or the record
// could not be written.
inline constexpr std::string_view init_scripts_unfinished = "init-scripts-unfinished";
}  // namespace tags

// A job of an install run with its package's locked version; it stays in the
// record unless it succeeded.
struct InstallInitJob {
    PendingJob pending;  // `failed` set when it ran and failed
    bool succeeded = false;
};

struct InstallInitJobs {
    std::vector<InstallInitJob> library;
    std::vector<InstallInitJob> web;

    bool empty() const { return library.empty() && web.empty(); }
};

// Puts the jobs into the pending init record: in each list the record's jobs
// of a package named there go, and the given jobs that did not succeed take
// their place at the end; every other job and mark stays. A record that
// cannot be read is reported on standard error ("  警告: {:#}", as a full
// update does) and replaced. Writes nothing when the record stays as it was;
// a failed write is the error.
Result<void> merge_pending_init_jobs(const InstallInitJobs& jobs);

// Installs one package of such a run with `update_package`, as a full update
// does: a system library or web package is marked as being installed in the
// pending init record before its lock record can change, and once it is
// installed the mark goes and the jobs it handed back are kept there as not
// run, so that a run that dies or fails before its init scripts run leaves
// them to the next update. A record that cannot be written is a warning on
// standard error.
Result<void> install_package_keeping_jobs(const DeclaredDependency& package, InitJobList& library_jobs,
                                          InitJobList& web_jobs, const CancellationToken& token);

// What a package with no companion program in the application directory
// makes of its init scripts.
enum class MissingCompanion {
    skip,   // "  警告: 未找到 kelmond，跳过 {} 个包的 init 脚本；请执行 tovik update 安装 core 后重试", and success
    start,  // the batch starts as always and fails, its companion program not found
};

// Runs the jobs with init files (the system libraries' as they were added,
// then the web packages') with `run_init_script_batch`, each kept in the
// record as not run before the batch starts and with its outcome after it;
// without a companion program no job has run. No job: nothing at all. The
// batch's failure is the error; a record that cannot be written is the error
// of a run that otherwise succeeded, else a warning on standard error. Every
// error is tagged `init_scripts_unfinished`.
Result<void> run_install_init_jobs(const InitJobList& library_jobs, const InitJobList& web_jobs,
                                   MissingCompanion missing);

}  // namespace tovik
