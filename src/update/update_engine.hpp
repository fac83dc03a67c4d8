// The full update of an application: the application itself from its store
// manifest, then every declared and transitive dependency that needs it, with
// progress reports, the init scripts the package updates collected, and a
// summary. The update command, the install command, both windows and the
// test command run it.
#pragma once

#include <filesystem>
#include <optional>

#include "base/cancellation.hpp"
#include "base/error.hpp"
#include "update/update_progress.hpp"

namespace tovik {

struct UpdateEngineOptions {
    // The application directory. When given, the run reads and writes
    // tovik.json, tovik.lock and the packages there, for this thread only;
    // otherwise tovik.json and tovik.lock of the current directory and the
    // packages under `resolve_app_dir`.
    std::optional<std::filesystem::path> app_dir;
    // False: offline, packages whose lock record matches their declaration are skipped.
    bool online = true;
    // Cancelling abandons the run at its next wait (store reads and
    // downloads stop promptly); what was written stays, init scripts that
    // have started run to their end, and the next run finishes the work.
    CancellationToken cancel;
    // Whether cancelling also gives up the companion program's start in the
    // init phase: the program it started is ended, the jobs wait for the
    // next run as failed ones do, and the run ends as abandoned. Without it
    // (a startup update's time limit) the init phase runs to its end.
    bool cancel_companion_start = false;
};

// Fails with the manifest read's error when tovik.json cannot be read at the
// start, with an error tagged `cancelled` when the run was abandoned, or with
// "以下更新失败:\n  - {}" listing every step that failed. Each progress report
// is printed as "进度: {:.1}% - {}" and passed to `progress`, which the run
// drops when it ends.
Result<void> run_update_engine(const UpdateEngineOptions& options, UpdateProgressFn progress = {});

// What every run prints and reports before it reads tovik.json: the line
// "初始化更新程序..." and the report 0 "读取配置文件...". A caller that finds no
// application in the folder takes no run lock and runs no engine; it ends
// with these and the error of reading tovik.json, as the run would have.
void report_update_start(const UpdateProgressFn& progress = {});

}  // namespace tovik
