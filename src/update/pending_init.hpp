// The init jobs of an update run that have not run yet, kept beside tovik.lock
// in ".tovik-pending-init.json" so that a run that is killed or cut short by
// the startup limit never loses them: a package whose lock record says
// current is not updated again and would never hand its jobs back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "manifest/tool_files.hpp"
#include "update/package_update.hpp"

namespace tovik {

inline constexpr std::string_view pending_init_file_name = tool_files::pending_init;

struct PendingInit {
    // Packages whose update had started when the record was written: their
    // lock record may already be new while their init jobs are not recorded.
    std::vector<std::string> installing;
    InitJobList library_jobs;
    InitJobList web_jobs;

    bool empty() const { return installing.empty() && library_jobs.empty() && web_jobs.empty(); }
    bool operator==(const PendingInit&) const = default;
};

// The record beside tovik.lock; an empty record when there is none. A record
// that cannot be read or parsed is an error.
Result<PendingInit> read_pending_init();

// Replaces the record; an empty record removes the file.
Result<void> write_pending_init(const PendingInit& pending);

}  // namespace tovik
