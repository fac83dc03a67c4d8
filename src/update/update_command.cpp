#include "update/update_command.hpp"

#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>
#include <variant>

#include "base/console.hpp"
#include "base/named_thread.hpp"
#include "base/text_format.hpp"
#include "fetch/startup_mode.hpp"
#include "update/app_folder_leftovers.hpp"
#include "update/folder_run_lock.hpp"
#include "update/startup_gate.hpp"
#include "update/update_command_body.hpp"
#include "update/update_engine.hpp"
#include "update/update_window_seam.hpp"

namespace tovik {

namespace {

CommandResult failure(std::string message) {
    return std::unexpected(TovikError{exit_code::failure, std::move(message)});
}

// The branches that change the folder: the full update and `--init` (which
// starts the companion program); `--discover` and `--check` only read.
bool changes_the_folder(const UpdateArgs& args) { return !args.discover && (args.init || !args.check); }

std::filesystem::path current_folder() {
    std::error_code ec;
    auto here = std::filesystem::current_path(ec);
    return ec ? std::filesystem::path(".") : here;
}

}  // namespace

CommandResult run_update_worker(UpdateArgs args) {
    if (args.startup) {
        auto go = should_run_startup_update();
        if (!go) return std::unexpected(command_error(exit_code::failure, "检查启动更新状态失败", go.error()));
        if (!*go) return {};
        enter_startup_mode();
    }
    std::optional<FolderRunLock> lock;
    const auto folder = current_folder();
    // `--init` runs the web packages' scripts of the application directory,
    // which need not be this folder: without an application here it runs as
    // it always did, and takes no lock here.
    if (changes_the_folder(args) && !(args.init && !holds_application(folder))) {
        // A startup update never holds up the application's start: a busy
        // folder, or one whose lock cannot be made, is skipped at once, and
        // no stamp is written.
        const auto wait = args.startup ? std::chrono::milliseconds(0) : folder_run_lock_wait;
        const auto lockless = args.startup ? LocklessFolder::refuse : LocklessFolder::go_on;
        auto taken = acquire_application_run_lock(folder, wait, CancellationToken::none(), lockless);
        if (!taken && args.startup && taken.error().has_tag(tags::folder_busy)) {
            print_line(folder_busy_startup_skip);
            return {};
        }
        if (!taken && args.startup &&
            (taken.error().has_tag(tags::folder_not_writable) || taken.error().has_tag(tags::no_file_locks))) {
            print_line(format_text(folder_unlockable_startup_skip, taken.error().chain()));
            return {};
        }
        if (!taken && taken.error().has_tag(tags::no_application)) {
            // It ends where the run's own read of tovik.json would, after the same first lines.
            report_update_start();
            return std::unexpected(command_error(exit_code::failure, "更新失败", taken.error()));
        }
        if (!taken) return failure(taken.error().chain());
        lock = std::move(*taken);
    }
    const bool online = !args.offline;
    return execute_update_command(args, online);
}

CommandResult update_worker_result(ThreadOutcome<CommandResult> outcome) {
    if (auto* start = std::get_if<ThreadStartFailed>(&outcome)) {
        return failure(format_text("创建更新线程失败: {}", start->reason));
    }
    if (std::holds_alternative<ThreadCrashed>(outcome)) return failure("更新线程异常退出");
    return std::move(std::get<CommandResult>(outcome));
}

CommandResult run_update_command(UpdateArgs args) {
    if (args.gui) {
        auto shown = run_update_window(args.dir);
        if (!shown) return failure(shown.error().chain());
        return {};
    }
    if (args.dir) {
        std::error_code ec;
        std::filesystem::current_path(*args.dir, ec);
        if (ec) return failure(format_text("切换目录失败: {}", Error::from_error_code(ec)));
    }
    return update_worker_result(run_on_named_thread<CommandResult>(
        "tovik-update", [args = std::move(args)]() mutable { return run_update_worker(std::move(args)); }));
}

}  // namespace tovik
