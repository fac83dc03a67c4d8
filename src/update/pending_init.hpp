// The init jobs of update runs that have not run to success yet, kept beside
// tovik.lock in ".tovik-pending-init.json". A run that is killed or cut short
// by the startup limit never loses the jobs it collected (a package whose
// lock record says current is not updated again and would never hand its
// jobs back), and a job that ran and failed is tried again by later runs
// until it succeeds, or until its package is at another version or has left
// tovik.lock (declared or not, a package in tovik.lock keeps its jobs). A
// job's package folder is recorded relative to the application folder and
// read as its package's folder (by kind and name) in the folder the run works
// in, so that a moved or copied application folder runs its own scripts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "manifest/init_script_job.hpp"
#include "manifest/lock_file.hpp"
#include "manifest/package_type.hpp"
#include "manifest/tool_files.hpp"

namespace tovik {

inline constexpr std::string_view pending_init_file_name = tool_files::pending_init;

struct PendingJob {
    std::string name;                    // the package that handed the job back
    std::optional<std::string> version;  // its locked version then (none in records of older runs)
    InitScriptJob job;
    bool failed = false;  // it ran and failed; otherwise it has not run yet
    bool operator==(const PendingJob&) const = default;
};

struct PendingInit {
    // Packages whose update had started when the record was written: their
    // lock record may already be new while their init jobs are not recorded.
    std::vector<std::string> installing;
    std::vector<PendingJob> library_jobs;
    std::vector<PendingJob> web_jobs;

    bool empty() const { return installing.empty() && library_jobs.empty() && web_jobs.empty(); }
    bool operator==(const PendingInit&) const = default;
};

// The record beside tovik.lock; an empty record when there is none. A record
// that cannot be read or parsed is an error. Each job's `package` is the
// folder of its package in the application folder ("libary/{name}" for a
// library job, "web/{name}" for a web job, below `resolve_app_dir`), whatever
// folder the record names; a job whose name is no plain package name is left
// out.
Result<PendingInit> read_pending_init();

// Replaces the record; an empty record removes the file.
Result<void> write_pending_init(const PendingInit& pending);

// Whether a recorded job is still its package's: the package (of `kind`: sys
// for library jobs, web for web jobs) has its record in `records`, at the
// version the job was recorded with (any, for jobs of older runs). The update
// runs such a job, declared or not, and drops any other.
bool job_package_installed(const PendingJob& job, DependencyKind kind, const std::vector<PackageLock>& records);

}  // namespace tovik
