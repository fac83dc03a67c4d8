// The `update` command: its argument record and run operation.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/named_thread.hpp"
#include "manifest/tovik_error.hpp"

namespace tovik {

struct UpdateArgs {
    bool all = false;
    std::optional<std::string> pkg_types;
    bool check = false;
    bool offline = false;
    bool discover = false;
    bool init = false;
    bool startup = false;
    bool auto_ = false;  // `--auto`
    bool force = false;
    std::optional<std::filesystem::path> dir;
    bool gui = false;
    bool json = false;
    bool operator==(const UpdateArgs&) const = default;
};

// `--gui` opens the update window and does nothing else. Otherwise the command
// enters `--dir`, runs `run_update_worker` on a thread named "tovik-update"
// with a 32 MiB stack and returns its result.
CommandResult run_update_command(UpdateArgs args);

// The worker: with `--startup` the startup gate first (a skip is a success),
// then the startup-mode flag, then the command body.
CommandResult run_update_worker(UpdateArgs args);

// The worker thread's end as the command reports it: a failed start is
// "创建更新线程失败: {}", a worker that did not return "更新线程异常退出".
CommandResult update_worker_result(ThreadOutcome<CommandResult> outcome);

}  // namespace tovik
